// A minimal HTTP/1.1 client for a server on the loopback interface, enough to set up and read
// back a CalDAV server in tests: one request per connection, Basic authentication.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace reminders::caldav::testing {

struct HttpResponse {
  int status = 0;  // 0 when no response could be read
  std::string body;
};

struct HttpRequest {
  std::string method;  // GET, PUT, PROPFIND, MKCALENDAR, DELETE, ...
  std::string path;    // absolute path on the server, "/user/calendar/item.ics"
  std::string body;
  std::map<std::string, std::string> headers;  // besides Host, Authorization, Content-Length
};

// Sends `request` to 127.0.0.1:`port` as `user` with `password`, and reads the whole response.
// Never throws: a connection that fails, or a response that does not come within ten seconds,
// gives status 0 with the reason in the body.
HttpResponse httpRequest(int port, const std::string& user, const std::string& password,
                         const HttpRequest& request);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago; 0 when none could be found.
int freeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:`port` now.
bool acceptsConnections(int port);

// Whether process `pid` holds the socket listening on 127.0.0.1:`port` (Linux: /proc). A
// server that lost the port to another between the probe and its bind finds that other one
// accepting connections, which tells nothing of its own start.
bool listensOn(pid_t pid, int port);

}  // namespace reminders::caldav::testing
