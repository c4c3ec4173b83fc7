// The door's side of the shared catalogue: a visit reading each data.cfg
// setting ends with the configuration report exactly above the bound the
// checker lists it at (check_test.cpp), and takes the value at the bound.
#include <gtest/gtest.h>

#include <string>

#include "settings/catalogue.h"
#include "settings/settings_fixture.h"

namespace lg {
namespace {

using testing::SettingsTest;
using testing::VisitEnd;

class DoorAgreesTest : public SettingsTest {};

TEST_F(DoorAgreesTest, VisitEndsJustAboveEachBound) {
    for (const settings::Setting* s : settings::kDataCfg) {
        const int line = s->physical_line();
        SCOPED_TRACE(std::string(s->meaning) + ", line " + std::to_string(line));
        for (const bool above : {false, true}) {
            const std::string original = inst.files.cfg[size_t(line - 1)];
            inst.files.cfg[size_t(line - 1)] =
                s->kind == settings::Kind::number
                    ? std::to_string(s->bound + (above ? 1 : 0))
                    : std::string(size_t(s->bound - (above ? 0 : 1)), 'a');
            inst.write_door();
            const VisitEnd end = run(
                [&] {
                    if (s->kind == settings::Kind::number)
                        settings::value(*s);
                    else
                        settings::text(*s);
                },
                "ab");  // a key for each page of the report
            EXPECT_EQ(end.status.has_value(), above) << end.output;
            inst.files.cfg[size_t(line - 1)] = original;
        }
    }
}

}  // namespace
}  // namespace lg
