// The machine's own network address, for games that show where to connect.
#pragma once
#include <cstddef>
#include <ifaddrs.h>

// The first IPv4 address that is not loopback, else the first IPv6 one; false when there is
// none, or when it does not fit into buf with its terminator.
bool network_get_local_address(char *buf, size_t size);
// The same choice over a given interface list (for tests).
bool local_address_pick(const struct ifaddrs *list, char *buf, size_t size);
