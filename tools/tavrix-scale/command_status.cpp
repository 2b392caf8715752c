// status: is the scale there (one UDP poll, or a poll on the serial line), does it take a
// connection, and what file mask it reports; the time each step took. Only reads.
#include <cstring>

#include "commands.h"
#include "connection.h"
#include "device.h"
#include "errors.h"
#include "platform/clock.h"

namespace tavrixscale {

Outcome RunStatus(Context& c) {
    const Target target = ParseTarget(c.arguments);
    // The option limits only the wait for the presence answer; it is not passed on to the
    // connection or the file status below.
    const uint32_t waitMs = SecondsOption(c.arguments, "timeout", 2000, 100, 15000);
    Outcome o;

    // Presence.
    const Connection probe = ExchangeConnection(target);
    DEVICE_REPORT report;
    // Zeroed first, so identity bytes the library leaves unwritten read as zero, which ends the
    // text in IdentityText.
    std::memset(&report, 0, sizeof report);
    uint32_t start = platform::TickCount();
    const int32_t presence = c.zel.IsDeviceConnected2(probe.type.c_str(), probe.settings.c_str(),
                                                      static_cast<int32_t>(waitMs), &report);
    const uint32_t presenceMs = ElapsedMs(start);
    tooljson::Value p = tooljson::Value::Object();
    p.Set("via", probe.type);
    // A missing answer is recorded but does not make the outcome fail. The connection is tried all
    // the same, and `ok` depends on that and on the file status.
    p.Set("answered", presence == 0);
    p.Set("code", presence);
    p.Set("ms", presenceMs);
    const std::string how = target.serial ? "poll on " + target.description
                                          : "presence (UDP " + target.description + ")";
    if (presence == 0) {
        // The text stops at the first zero byte, while the hex below shows the full array, so
        // bytes after a zero can still be seen there.
        const std::string identity = IdentityText(report.Identity.Bytes, sizeof report.Identity);
        p.Set("identity", identity);
        p.Set("identity_hex", Hex(report.Identity.Bytes, sizeof report.Identity));
        o.text += how + ": answered in " + std::to_string(presenceMs) + " ms, identity \"" +
                  identity + "\"\n";
    } else {
        o.text += how + ": no answer in " + std::to_string(presenceMs) + " ms (" +
                  ResultText(presence) + ")\n";
    }
    o.json.Set("presence", std::move(p));

    // Connection and file status.
    const Connection session = DeviceConnection(target);
    // Built from its own Connection, which may differ from the one used for the probe; "via" in
    // each JSON part names the type that was used.
    Device device(c.zel, c.window, session);
    start = platform::TickCount();
    const int32_t connected = device.Connect();
    const uint32_t connectMs = ElapsedMs(start);
    tooljson::Value t = tooljson::Value::Object();
    t.Set("via", session.type);
    t.Set("connected", connected == ZEL_SUCCESS);
    t.Set("code", connected);
    t.Set("ms", connectMs);
    const std::string where = (target.serial ? "serial " : "TCP ") + target.description;
    if (connected != ZEL_SUCCESS) {
        o.text += where + ": not connected after " + std::to_string(connectMs) + " ms\n";
        o.json.Set("connection", std::move(t));
        // The mask is set to an empty value on both failure paths, so the result has the keys
        // "presence", "connection" and "mask" however far the command got.
        o.json.Set("mask", tooljson::Value());
        o.ok = false;
        o.error = "connect: " + ResultText(connected);
        o.code = connected;
        return o;
    }
    o.text += where + ": connected in " + std::to_string(connectMs) + " ms\n";
    // The same variable is started again for each step, so each time covers one library call and
    // none includes an earlier step.
    start = platform::TickCount();
    const int32_t status = device.RequestStatus();
    const uint32_t statusMs = ElapsedMs(start);
    t.Set("status_code", status);
    t.Set("status_ms", statusMs);
    // `t` is moved away here, so the status fields must be set before this line; setting them
    // later would not reach the document.
    o.json.Set("connection", std::move(t));
    if (status != ZEL_SUCCESS) {
        o.text += "file mask: no answer after " + std::to_string(statusMs) + " ms\n";
        o.json.Set("mask", tooljson::Value());
        o.ok = false;
        o.error = "file status: " + ResultText(status);
        o.code = status;
        return o;
    }
    // Read only after RequestStatus succeeded, since the mask is the one the device last reported.
    const auto mask = static_cast<uint32_t>(device.LastFileMask());
    char text[64];
    // At least four hex digits: a mask of 1 prints as 0x0001, and a larger one is not cut.
    std::snprintf(text, sizeof text, "file mask: 0x%04X (in %u ms)\n", mask, statusMs);
    o.text += text;
    o.json.Set("mask", mask);
    return o;
}

}  // namespace tavrixscale
