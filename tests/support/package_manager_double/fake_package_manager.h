#pragma once
// A scripted stand-in for the Windows Package Manager, for tests and test builds only. Each
// call can succeed, fail with a given status or succeed without an object; operations can stay
// Started for a number of status reads, then complete, be cancelled or end in error; an
// installation can deliver progress reports from a thread of its own. Every object counts its
// references and notes its release in the world's log.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/abi.h"
#include "install/runtime.h"

namespace qm::install::fake {

// The answer of one call: its status, and whether a successful call hands back nothing.
struct Answer {
  abi::HResult status = abi::kOk;
  bool no_object = false;
  int succeed_first = 0;  // calls that still succeed before this answer applies
};

struct OperationScript {
  int started_reads = 0;  // status reads that still say Started
  abi::AsyncStatus final_status = abi::AsyncStatus::kCompleted;
};

struct InstallOutcome {
  std::int32_t status = abi::kStatusOk;
  abi::HResult extended_error = 0;
  bool reboot_required = false;
  bool registers_package = true;  // the installed check finds the product afterwards
};

struct Script {
  // Calls answered otherwise than with success, by name ("PackageManager.GetLocalPackageCatalog",
  // "create PackageManager", "query InstallOptions5", "query InstallOperation.AsyncInfo",
  // "InstallOperation.GetResults", ...).
  std::map<std::string, Answer> answers;
  abi::HResult initialize_status = abi::kOk;
  std::int32_t connect_status = abi::kStatusOk;
  std::int32_t search_status = abi::kStatusOk;
  OperationScript connect;
  OperationScript search;
  OperationScript install;
  std::set<std::string> installed;  // installed-check values present (case-insensitive)
  std::set<std::string> available{"9PLM9XGG6VKS", "farion1231.CC-Switch"};  // source package ids
  std::uint32_t matches_per_hit = 1;
  std::map<std::string, InstallOutcome> outcomes;  // by package id; absent: success
  std::vector<abi::InstallProgress> reports;       // delivered from another thread after put_Progress
  std::chrono::milliseconds report_pause{0};
  bool complete_after_reports = false;  // the installation stays Started until every report went out
  bool keep_handler = false;            // the world keeps a reference to the last progress handler
};

class World {
 public:
  explicit World(Script script = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The runtime whose apartment and class creation are this world's.
  RuntimeDeps runtime();
  abi::HResult create_instance(const abi::Guid& clsid, abi::Unknown** object);

  Answer answer(const std::string& call) const;
  bool has_answer(const std::string& call) const;
  void note(std::string entry);
  std::vector<std::string> log() const;
  // The log's entries that begin with `prefix`, without it.
  std::vector<std::string> entries(const std::string& prefix) const;

  int live_objects() const { return live_.load(); }
  void object_created() { ++live_; }
  void object_destroyed() { --live_; }

  Script& script() { return script_; }
  std::mutex& mutex() { return mutex_; }

  void keep_handler(abi::InstallProgressHandlerAbi* handler);
  // The kept handler (a reference the caller now owns), or null.
  abi::InstallProgressHandlerAbi* take_handler();

  void start_reporter(std::thread thread);
  void join_reporters();

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  mutable std::map<std::string, int> calls_;  // how often each scripted call was answered
  std::atomic<int> live_{0};
  abi::InstallProgressHandlerAbi* kept_handler_ = nullptr;
  std::vector<std::thread> reporters_;
};

}  // namespace qm::install::fake
