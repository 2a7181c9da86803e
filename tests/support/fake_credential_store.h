/*
 * Keeps credential records in memory, keyed by type and target name, and lets a test make reads or
 * writes return a chosen error or throw, while counting every call. Each public method takes the
 * one mutex, so a test can switch failures from one thread while the code under test calls read
 * and write from another. In read and write the counter goes up first, then an injected throw wins
 * over an injected error, which wins over the stored data. CountingStore wraps another store and
 * counts the calls passed through to it, without any locking.
 */
#pragma once
// An in-memory credential store with switchable failures, for the paths a real
// Secret Service cannot be made to take on demand.
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace qm::testing {

class FakeCredentialStore : public platform::credentials::CredentialStore {
 public:
  using Error = platform::credentials::CredentialError;

  // A call is counted even when it throws or fails; a missing record becomes kMissing with
  // kCredErrorNotFound.
  Result<platform::credentials::CredentialRecord, Error> read(std::uint32_t type,
                                                              std::string_view target_name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    if (throw_on_read_) throw std::runtime_error("store broke down");
    if (read_error_) return *read_error_;
    // The lookup needs both the type and the name to match, so a record stored under another type
    // is not found.
    const auto it = records_.find({type, std::string(target_name)});
    if (it == records_.end()) return Error{Error::Kind::kMissing, platform::credentials::kCredErrorNotFound};
    return it->second;
  }

  Result<void, Error> write(const platform::credentials::CredentialRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    if (throw_on_write_) throw std::runtime_error("store broke down");
    // A failing write leaves records_ untouched, so an earlier value survives, which the settings
    // tests rely on.
    if (write_error_) return *write_error_;
    // Replaces any record with the same type and name.
    records_[{record.type, record.target_name}] = record;
    return Ok{};
  }

  // Puts a record in place as another tool might have written it.
  void put(std::string target_name, std::string blob) {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::credentials::CredentialRecord r;
    r.target_name = std::move(target_name);
    r.blob = std::move(blob);
    // r.type is never set here, so the record is stored under CredentialRecord's default type.
    records_[{r.type, r.target_name}] = r;
  }
  // Looks only under kCredTypeGeneric and is not counted as a read.
  std::optional<platform::credentials::CredentialRecord> get(const std::string& target_name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = records_.find({platform::credentials::kCredTypeGeneric, target_name});
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }

  // Passing nullopt clears the injected error.
  void fail_reads(std::optional<Error> e) {
    std::lock_guard<std::mutex> l(mutex_);
    read_error_ = e;
  }
  void fail_writes(std::optional<Error> e) {
    std::lock_guard<std::mutex> l(mutex_);
    write_error_ = e;
  }
  void throw_on_read(bool v) {
    std::lock_guard<std::mutex> l(mutex_);
    throw_on_read_ = v;
  }
  void throw_on_write(bool v) {
    std::lock_guard<std::mutex> l(mutex_);
    throw_on_write_ = v;
  }
  int reads() const {
    std::lock_guard<std::mutex> l(mutex_);
    return reads_;
  }
  int writes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return writes_;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint32_t, std::string>, platform::credentials::CredentialRecord> records_;
  std::optional<Error> read_error_;
  std::optional<Error> write_error_;
  bool throw_on_read_ = false;
  bool throw_on_write_ = false;
  int reads_ = 0;
  int writes_ = 0;
};

// Counts the calls that reach the real store beneath.
class CountingStore : public platform::credentials::CredentialStore {
 public:
  // Holds a reference, so the inner store must outlive this wrapper.
  explicit CountingStore(platform::credentials::CredentialStore& inner) : inner_(inner) {}
  Result<platform::credentials::CredentialRecord, platform::credentials::CredentialError> read(
      std::uint32_t type, std::string_view target) override {
    ++reads;
    return inner_.read(type, target);
  }
  Result<void, platform::credentials::CredentialError> write(
      const platform::credentials::CredentialRecord& record) override {
    ++writes;
    return inner_.write(record);
  }
  // Plain ints with no lock; they are only sound when calls come from one thread at a time.
  int reads = 0;
  int writes = 0;

 private:
  platform::credentials::CredentialStore& inner_;
};

}  // namespace qm::testing
