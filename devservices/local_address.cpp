// The machine's own network address.
#include "devservices/local_address.h"

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

// Goes through the interface list once and keeps the first usable address of each family as
// numeric text, so IPv4 wins even when an IPv6 address comes first; network_get_local_address runs
// it on the system's own list.
bool local_address_pick(const struct ifaddrs *list, char *buf, size_t size)
{
    if (size == 0) return false;
    buf[0] = '\0';
    char v4[1025] = "", v6[1025] = "";
    for (const struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name || !ifa->ifa_addr || strcmp(ifa->ifa_name, "lo") == 0) continue;
        int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        socklen_t len = family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        char text[1025];
        // NI_NUMERICHOST asks for the digits, so no name lookup can delay this.
        if (getnameinfo(ifa->ifa_addr, len, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0) continue;
        if (family == AF_INET && !v4[0] && strncmp(text, "127.", 4) != 0) strcpy(v4, text);
        if (family == AF_INET6 && !v6[0] && strcmp(text, "::1") != 0) strcpy(v6, text);
    }
    const char *pick = v4[0] ? v4 : v6;
    // On failure buf holds an empty string. A 12-character address needs a size of at least 13.
    if (!pick[0] || strlen(pick) + 1 > size) return false;
    strcpy(buf, pick);
    return true;
}

bool network_get_local_address(char *buf, size_t size)
{
    if (size == 0) return false;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = local_address_pick(list, buf, size);
    freeifaddrs(list);
    return found;
}
