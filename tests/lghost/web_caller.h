// A caller on lg-host's web listener without a browser: the WebSocket
// upgrade, then masked frames out and the payload of lg-host's frames in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lghost/host_support.h"

namespace lg::hosttest {

class WebCaller : public RawCaller {
  public:
    // Connects to port and asks for the terminal's WebSocket, with an
    // Origin header when origin is not empty; waits up to 10 s for the
    // answer's head.
    explicit WebCaller(int port, const std::string& origin = "");
    // The answer's status: 101 when the connection became a WebSocket.
    int status() const { return status_; }
    // Types keys, as the page does, in one masked text frame.
    void type(const std::string& keys);
    // A frame with the bits as given: opcode, payload, the mask, RSV1-3 (in
    // the first byte's bits 4-6), and a declared payload length when it is
    // to differ from the payload's own.
    static std::string frame(uint8_t opcode, const std::string& payload, bool masked = true,
                             uint8_t rsv = 0, std::optional<uint64_t> declared = std::nullopt);
    // Makes this end's receive window small, as a caller who reads little.
    void read_little();
    // The status code of lg-host's close frame, once one came.
    std::optional<uint16_t> close_code() const { return close_code_; }

  protected:
    // Reads frames: data into seen(), a ping answered, a close the end.
    bool read_some(int ms) override;

  private:
    // Takes every whole frame out of raw_; true when there was one.
    bool take_frames();
    int status_ = 0;
    std::string raw_;  // bytes not yet a whole frame
    std::optional<uint16_t> close_code_;
};

}  // namespace lg::hosttest
