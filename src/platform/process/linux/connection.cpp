/*
 * Moves bytes over a Connection's descriptors: one made from a single descriptor reads and writes
 * that same one, while the child's side reads standard input and writes standard output. Both
 * loops carry on across partial transfers and interrupted calls.
 */
#include "platform/process/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qm::platform::process {

Connection Connection::standard_streams() { return Connection(STDIN_FILENO, STDOUT_FILENO); }

Connection::Connection(Connection&& other) noexcept
    : read_end_(std::exchange(other.read_end_, -1)), write_end_(std::exchange(other.write_end_, -1)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    read_end_ = std::exchange(other.read_end_, -1);
    write_end_ = std::exchange(other.write_end_, -1);
  }
  return *this;
}

void Connection::close() {
  if (read_end_ >= 0) ::close(read_end_);
  // A descriptor used both ways is closed only once.
  if (write_end_ >= 0 && write_end_ != read_end_) ::close(write_end_);
  read_end_ = write_end_ = -1;
}

bool Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not a signal that ends the process.
    ssize_t written = ::send(write_end_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The write end may be a pipe or a file rather than a socket; send then fails with ENOTSOCK,
    // and a plain write is used instead.
    if (written < 0 && errno == ENOTSOCK) written = ::write(write_end_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool Connection::read_exact(char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(read_end_, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes means the peer closed before the buffer was full.
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace qm::platform::process
