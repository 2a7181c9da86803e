#pragma once
// A two-way byte stream between this process and a child started with Streams::kConnected
// (POSIX): one socket, which the child sees as its standard input and output. Writing to a
// peer that has gone fails instead of raising SIGPIPE.
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/process/child_process.h"

namespace qm::platform::process {

class Connection {
 public:
  Connection() = default;
  // Takes `descriptor`, read from and written to.
  explicit Connection(int descriptor) : read_end_(descriptor), write_end_(descriptor) {}
  // The child's side: its standard input and output.
  static Connection standard_streams();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  explicit operator bool() const { return read_end_ >= 0; }
  int descriptor() const { return read_end_; }

  // False when not every byte could be written.
  bool write_all(std::string_view bytes);
  // Fills `buffer` with exactly `size` bytes; false at the end of the stream first or on an error.
  bool read_exact(char* buffer, std::size_t size);
  // The peer then reads the end of the stream.
  void close();

 private:
  Connection(int read_end, int write_end) : read_end_(read_end), write_end_(write_end) {}
  int read_end_ = -1;
  int write_end_ = -1;
};

// The end of a kConnected child's streams that this process holds; nothing for any other
// child or when it was taken before.
std::optional<Connection> take_connection(ChildProcess& child);

}  // namespace qm::platform::process
