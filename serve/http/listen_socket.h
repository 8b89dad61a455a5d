#pragma once

// The server's listening socket and the connections the process's
// descriptors allow.

#include <cstddef>

#include "serve/http/http_server.h"

namespace quorvex::serve {

// A listening TCP socket on `address` (port 0: the kernel's choice). Throws
// std::runtime_error with the system's reason ("cannot listen on
// 127.0.0.1:80: Permission denied").
int ListenOn(const ListenAddress& address);

// At most `wanted`, and no more than the open files allow, less those kept
// for the rest of the program; the soft limit of open files is raised to
// the hard one first, since each connection is a descriptor.
std::size_t ConnectionsAllowed(std::size_t wanted);

}  // namespace quorvex::serve
