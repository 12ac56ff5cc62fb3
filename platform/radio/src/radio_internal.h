// Shared between the radio's own sources.
#pragma once

#include <functional>
#include <string>

namespace vork::radio {

// Hands a status change to the status thread (returns at once).
void queueStatus(int status);
std::string airFilePath();

struct Activity;
// Runs `step` once on a thread of its own after the device milliseconds; stop() cancels it.
Activity* runLater(unsigned deviceMs, std::function<void()> step);

// ---- Live radios (live.cpp) -------------------------------------------------------------------
struct Link;
struct Listening;
enum class LinkKind;
struct Address;
struct Air;
// Registers (again) the local radio with its published records on the air folder, once a stack
// uses the air; starts the thread that accepts links from other processes.
void registerLiveRadio();
// Adds the other processes' radios registered on the air folder to the air.
void addLiveRadios(Air& air);
// A link to another process's radio, or null when it refused or is gone.
Link* connectLive(const Address& address, LinkKind kind, unsigned port, unsigned mtu);

// From air_links.cpp, for live.cpp: when someone listens on the port, `make` (called with the
// listener's MTU) makes the link that is then handed to the listener; false when no one listens.
bool handOver(LinkKind kind, unsigned port, const std::function<Link*(unsigned localMtu)>& make);
Link* linkFromSocket(int fd, LinkKind kind, const Address& remote, unsigned mtu);

}  // namespace vork::radio
