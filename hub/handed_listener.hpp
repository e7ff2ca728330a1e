#pragma once
// The listening socket a service manager hands the hub, by the manager's protocol: LISTEN_PID names the process
// the descriptors are for, LISTEN_FDS how many there are from descriptor 3 on. Held by the manager across the
// hub's restarts, it keeps the port listening while no hub runs, and the connections made meanwhile wait in its
// backlog for the next hub.
#include <cstdint>
#include <optional>
#include <string>

namespace server {

inline constexpr int FIRST_HANDED_DESCRIPTOR = 3;
inline constexpr const char* LISTEN_PID_VARIABLE = "LISTEN_PID";
inline constexpr const char* LISTEN_FDS_VARIABLE = "LISTEN_FDS";
inline constexpr const char* LISTEN_FDNAMES_VARIABLE = "LISTEN_FDNAMES";

struct HandedListener {
  std::optional<int> descriptor;  // the first handed descriptor, when they were meant for this process
  std::string note;               // what to log about them once logging is set up; empty when nothing was handed
};

// Reads and unsets the protocol's variables (so that no child takes them as its own), before any other thread
// reads the environment. The descriptors meant for this process are closed on exec; the first of them is
// answered. None when the variables are absent, malformed or for another process (the note says which).
HandedListener take_handed_listener();

// Why the descriptor cannot be the hub's listener on the address and port (0: any port); none when it can: a TCP
// stream socket that listens, bound to that address and port.
std::optional<std::string> unfit_listener(int descriptor, const std::string& address, std::uint16_t port);

}  // namespace server
