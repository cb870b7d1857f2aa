/*
 * Marks a socket's outgoing packets by asking the kernel for its address family and setting the
 * options that fit. Results of setsockopt are ignored, so one refused option does not stop the
 * next.
 */
#include "platform/linux/net/socket_priority.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace tarn {

void markInteractiveVideo(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return;
    }
    const int tos = interactiveVideoTos;
    if (local.ss_family == AF_INET) {
        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    } else if (local.ss_family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
        // An IPv6 socket may carry IPv4 (mapped addresses), whose packets take IP_TOS.
        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    } else {
        // Other families, such as Unix-domain sockets, are left without a priority too.
        return;
    }
    const int priority = interactiveVideoPriority;
    ::setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
}

} // namespace tarn
