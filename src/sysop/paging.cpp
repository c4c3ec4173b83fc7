#include <cctype>

#include "host/delay.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "platform/availability.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "platform/sysop_link.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "sysop/chat.h"
#include "sysop/contact.h"
#include "sysop/notify.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

using settings::show_prompt;
using terminal::show_screen;

// How one ring of a page sounds.
enum class Style { bell, tone_program, speaker, beep };

// The caller's security level the page was asked for.
int g_level = 0;

// The ring timing: an ordinary sleep of the full length, which the local
// break does not cut short; a caller who hung up ends it (the sleep itself
// ends on the hang-up), so that a long ring does not keep the node after
// the caller has gone (the ringing then stops between rings).
void ring_delay(int64_t ms) {
    // The end is fixed first and the remainder worked out again after each pause: if the pause of
    // a 2500 ms delay returns after 1000 ms, another 1500 ms follow.
    const int64_t until = platform::clock().now_ms() + ms;
    for (int64_t left = ms; left > 0; left = until - platform::clock().now_ms()) {
        platform::pause_ms(left);
        if (platform::console().hung_up()) return;
    }
}

// A quiet ring: as long as a speaker ring, without a sound.
void quiet_ring() {
    // 56 steps of 30 ms are 1680 ms, the same as the speaker's 14 rounds of 4 tones; with the 2500
    // ms gap both last 4180 ms.
    for (int i = 0; i < 56; ++i) ring_delay(30);
    ring_delay(2500);
}

void sound_ring(Style style) {
    auto& local = platform::local_screen();
    switch (style) {
        case Style::bell:
            platform::output("\a");
            ring_delay(settings::value(settings::kBellPause));
            break;
        case Style::speaker:
            for (int i = 0; i < 14; ++i) {
                for (unsigned f : {440u, 880u, 1500u, 1800u}) {
                    local.tone(f);
                    ring_delay(30);
                }
            }
            local.tone(0);
            ring_delay(2500);
            break;
        case Style::beep:
            terminal::beep_error();
            ring_delay(3000);
            break;
        // page runs the tone program itself, and a quiet page with this style goes to quiet_ring,
        // so there is nothing to sound here.
        case Style::tone_program:
            break;
    }
}

// Between rings: a caller who hung up ends the visit when the carrier is
// watched, and at least ends the ringing when it is not.
bool caller_gone() {
    if (door.carrier_watch) host::check_carrier();
    return platform::console().hung_up();
}

// The page procedure that the four styles share.
int page(Style style) {
    bool stopped_by_key = false;
    const bool validated = g_level >= door.valid_level;
    if (!validated) {
        settings::log_detail("pageing sysop", "your security level is not high enough");
        host::clear_screen();
        show_screen(door.home_dir, "NOPAGE.ASC");
        terminal::key_pause(1);
    } else {
        const bool available = platform::sysop_available(door.home_dir);
        if (!available && settings::value(settings::kPageWhenAway) == 0) {
            show_screen(door.home_dir, "SYNOTAVA.ASC");
            terminal::key_pause(1);
            return 0;
        }
        ++door.page_count;
        if (settings::value(settings::kPagesAllowed) < door.page_count) {
            settings::log_detail("to many pages", "dont bug the sysop");
            show_screen(door.home_dir, "NOBUG.ASC");
            terminal::key_pause(1);
            return 0;
        }
        host::clear_screen();
        show_screen(door.home_dir, "WHYPAGE.ASC");
        platform::output("\n");
        show_prompt("STRINGS.DAT", 26);
        std::string reason;
        terminal::text_input(reason, 70, 10, 1, 0);
        host::clear_screen();
        show_screen(door.home_dir, "PAGING.ASC");
        platform::output("\n");
        show_prompt("STRINGS.DAT", 27);
        platform::out_printf("%s\n\n", reason.c_str());
        platform::notify_sysop("page", door.caller_full_name, reason);

        const int rings = settings::value(settings::kRings);
        const bool quiet = (available && settings::value(settings::kQuietWhenOn) == 1) ||
                           (!available && settings::value(settings::kQuietWhenOff) == 1);
        if (style == Style::tone_program && !quiet) {
            const std::string arg = settings::text(settings::kToneArgument);
            platform::run_command(platform::quoted(door.home_dir + "\\tone\\tone") + " +" + arg);
            // The tone program is the ring: after it, as between rings.
            if (caller_gone()) stopped_by_key = true;
        } else {
            auto& con = platform::console();
            for (int ring = 0; ring < rings; ++ring) {
                if (caller_gone()) {
                    stopped_by_key = true;
                    break;
                }
                show_prompt("STRINGS.DAT", 20);
                if (con.local_key_waiting()) {
                    if (con.read_local_key() == terminal::kCtrlT) {
                        sysop_chat();
                        return 0;
                    }
                    stopped_by_key = true;
                    break;
                }
                if (quiet)
                    quiet_ring();
                else
                    sound_ring(style);
            }
        }
    }
    if (!stopped_by_key && extra_time() == 1) return 0;
    // Only a page the caller was allowed to make, and nobody answered,
    // reaches the sysop away from the console.
    if (!stopped_by_key && validated) notify_program("page", "");
    if (settings::value(settings::kOfferMessage) == 1) {
        host::clear_screen();
        show_screen(door.home_dir, "NOANSWER.ASC");
        platform::output("\n");
        show_prompt("STRINGS.DAT", 28);
        std::string answer;
        terminal::line_input(answer, 70, 10, 1, 0);
        host::fold_lower(answer);
        if (answer == "y") send_sysop_message();
    }
    terminal::discard_waiting_keys();
    return 0;
}

}  // namespace

int page_with_bell() {
    return page(Style::bell);
}
int page_with_tone_program() {
    return page(Style::tone_program);
}
int page_with_speaker() {
    return page(Style::speaker);
}
int page_with_beep() {
    return page(Style::beep);
}

int page_sysop(int level) {
    // Must be set before a style is started, since page takes the level from here and not from an
    // argument.
    g_level = level;
    switch (settings::value(settings::kPageStyle)) {
        case 1:
            return page_with_bell();
        case 2:
            return page_with_tone_program();
        case 3:
            return page_with_speaker();
        case 4:
            return page_with_beep();
        default:
            // A style outside 1 to 4 rings nobody and leaves page_count alone; the delay keeps the
            // message on the screen for 3.5 seconds.
            host::clear_screen();
            platform::output("\a\n\n");
            platform::output("page_sysop() -[ERROR]- REF s298h721");
            platform::output("\a\n\n");
            ring_delay(3500);
            return 0;
    }
}

// Returns 1 only when a local Ctrl-T opened the chat; 0 covers the setting being off, the time
// running out and any other key.
int extra_time() {
    if (settings::value(settings::kExtraTime) != 1) return 0;
    host::clear_screen();
    show_screen(door.home_dir, "XTRATIME.ASC");
    auto& con = platform::console();
    int steps = 0;
    while (!con.key_waiting()) {
        ++steps;
        host::wait_ms(1000);
        show_prompt("STRINGS.DAT", 32);
        if (door.carrier_watch) host::check_carrier();
        // Tested after the step's wait, so a setting of 30 gives 30 steps of about a second, and a
        // setting of 0 still gives one.
        if (settings::value(settings::kExtraSteps) <= steps) break;
    }
    // A local key other than Ctrl-T is read and dropped here.
    if (con.local_key_waiting() && con.read_local_key() == terminal::kCtrlT) {
        sysop_chat();
        return 1;
    }
    return 0;
}

}  // namespace lg::sysop
