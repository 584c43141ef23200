/*
 * Wraps non-blocking Unix sockets in calls that finish, fail or give up at a deadline. Writing and
 * reading try the socket first and poll only when it would block, then try again. Deadlines are
 * absolute points on a steady clock, so repeated waits within one call share one time budget. The
 * remaining helpers connect, identify the peer process and detect a hang-up.
 */
#include "platform/ipc/socket_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ipc::detail {
namespace {

// Clamped at both ends: a negative timeout would make poll wait forever, and a larger count would
// not fit an int. Fractions are cut off, so 0.9 ms left becomes 0 and poll only checks.
int RemainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
}

// Waits for `events` on fd; false when the deadline passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    // Recomputed on each round, so interrupting signals cannot stretch the wait past the deadline.
    const int ready = ::poll(&entry, 1, RemainingMilliseconds(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the next read or write report it
  }
}

}  // namespace

int ConnectToSocket(const std::string& path) {
  sockaddr_un address{};
  // A path as long as the buffer is refused too, because the copy below includes the terminating
  // NUL.
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A local connect completes at once or fails; EAGAIN means the listener's
  // backlog is full, which counts as not answering.
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // close may overwrite errno, and the caller is to see why connect failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool PeerIsSameUser(int fd, pid_t* peerPid) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials)) {
    return false;
  }
  // Filled in before the user is compared, so the pid is also set when the result is false because
  // of another uid.
  if (peerPid != nullptr) *peerPid = credentials.pid;
  return credentials.uid == ::geteuid();
}

bool IsChildOfThisProcess(pid_t pid) {
  if (pid <= 0) return false;
  // "pid (name) state ppid …": the name may hold spaces and parentheses, so
  // the fields are counted from the last closing parenthesis.
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t length = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  const char* close = std::strrchr(text, ')');
  if (!close) return false;
  char state = 0;
  long parent = 0;
  // For "12 (a) b) S 40 ..." the text after the last parenthesis is " S 40 ...", giving state S
  // and parent 40.
  if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) return false;
  return parent == static_cast<long>(::getpid());
}

IoStatus WriteAll(int fd, const uint8_t* bytes, size_t count, Clock::time_point deadline) {
  size_t written = 0;
  while (written < count) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    const ssize_t sent = ::send(fd, bytes + written, count - written, MSG_NOSIGNAL);
    if (sent > 0) {
      written += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The deadline counts only while the socket is full; a write that keeps making progress is
      // not cut short.
      if (!WaitFor(fd, POLLOUT, deadline)) return IoStatus::kTimeout;
      continue;
    }
    return IoStatus::kClosed;
  }
  return IoStatus::kDone;
}

IoStatus ReadFrame(int fd, FrameReader& reader, std::vector<uint8_t>& payload, Clock::time_point deadline) {
  uint8_t chunk[65536];
  while (true) {
    // The reader is asked before the socket, since an earlier recv may have delivered several
    // frames. Waiting first could time out with a complete frame already buffered.
    switch (reader.next(payload)) {
      case FrameReader::Status::kFrame:
        return IoStatus::kDone;
      case FrameReader::Status::kMalformed:
        return IoStatus::kMalformed;
      case FrameReader::Status::kNeedMore:
        break;
    }
    const ssize_t received = ::recv(fd, chunk, sizeof(chunk), 0);
    if (received > 0) {
      reader.append(chunk, static_cast<size_t>(received));
      continue;
    }
    // The peer closed its side; a partly received frame is reported the same way.
    if (received == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd, POLLIN, deadline)) return IoStatus::kTimeout;
      continue;
    }
    return IoStatus::kClosed;
  }
}

bool PeerHungUp(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace platform::ipc::detail
