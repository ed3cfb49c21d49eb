// Who sits at the machine's display: the account of the active session on a seat, as systemd-logind
// records it in /run/systemd/seats/<seat> ("ACTIVE_UID=1000"), read below a machine root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// The ACTIVE_UID of a seat file's text; nothing when the seat has no active session.
std::optional<std::uint32_t> ParseSeatActiveUser(const std::string& text);
// The seat file of a machine root: <root>/run/systemd/seats/<seat>.
std::string SeatFile(const std::string& machineRoot, const std::string& seat = "seat0");
// The active user of the seat file; nothing when it cannot be read or names none.
std::optional<std::uint32_t> SeatActiveUser(const std::string& seatFile);

}  // namespace plat
