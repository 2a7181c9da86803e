/*
 * Drives the minisign command-line tool for tests, which must find it on PATH. TestSigner makes an
 * unencrypted key pair in its own temporary folder at construction. sign writes the data to a
 * file, runs minisign -S and returns the signature file as Base64. The helpers read and write
 * whole binary files and convert Base64 with libsodium's original variant. run_program spawns the
 * tool without a shell, and every failure throws runtime_error.
 */
#pragma once
// Key pairs and signatures made by the real minisign tool, for the signature checks.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sodium.h>

#include "support/temp_dir.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace qm::updates::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string rather than an error.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // trunc matters because sign rewrites the same "data" file on every call.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string to_base64(std::string_view bytes) {
  // sodium_init may be called repeatedly, and only a negative result means failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string from_base64(std::string_view text) {
  // Decoded bytes never outnumber the text, so text.size() is enough room. No characters are
  // ignored, so a newline in the text makes decoding throw.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("base64");
  out.resize(len);
  return out;
}

// Runs a program with its arguments (no shell) and returns its exit status.
inline int run_program(const std::vector<std::string>& args) {
  // argv needs non-const pointers, and the strings in args outlive the spawn.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads end of file and stdout is discarded, while stderr stays attached to the test's
  // output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 stands both for a failed spawn (such as a missing program) and for a child that did not
  // exit normally.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One minisign key pair in a folder of its own.
class TestSigner {
 public:
  // -W makes the secret key without a password, so signing later needs no input.
  TestSigner() {
    if (run_program({"minisign", "-G", "-W", "-p", (folder_.path() / "key.pub").string(), "-s",
                     (folder_.path() / "key.sec").string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // As the update settings carry it: Base64 of the public-key file.
  std::string pubkey_base64() const { return to_base64(read_file(folder_.path() / "key.pub")); }

  // As a manifest carries it: Base64 of the signature file.
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) const {
    // Every call reuses "data" and "data.sig" in the same folder, so calls on one signer must not
    // overlap.
    write_file(folder_.path() / "data", data);
    std::vector<std::string> args{"minisign", "-S",
                                  "-s",       (folder_.path() / "key.sec").string(),
                                  "-m",       (folder_.path() / "data").string(),
                                  "-x",       (folder_.path() / "data.sig").string(),
                                  "-t",       trusted_comment};
    // -l asks minisign for a legacy signature over the raw data instead of a prehashed one.
    if (legacy) args.push_back("-l");
    if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
    return to_base64(read_file(folder_.path() / "data.sig"));
  }

 private:
  qm::testing::TempDir folder_;
};

}  // namespace qm::updates::test
