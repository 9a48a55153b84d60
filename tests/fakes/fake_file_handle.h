// An in-memory platform::FileHandle whose every operation can be made to fail. The state is
// shared, so a test can look at it after handing the handle over.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "vantrel/platform/file_handle.h"

namespace vantrel::fakes {

struct FakeFileState {
  std::string content;
  size_t position = 0;
  int writes = 0;
  bool fail_seek = false;
  bool fail_size = false;
  bool fail_truncate = false;
  bool fail_read = false;
  bool fail_write = false;
  size_t write_limit = std::string::npos;  // a write stores at most this many bytes
};

class FakeFileHandle final : public platform::FileHandle {
 public:
  explicit FakeFileHandle(std::shared_ptr<FakeFileState> state) : state_(std::move(state)) {}

  bool SeekToStart() override {
    if (state_->fail_seek) return false;
    state_->position = 0;
    return true;
  }
  std::optional<uint64_t> Size() override {
    if (state_->fail_size) return std::nullopt;
    return state_->content.size();
  }
  bool TruncateHere() override {
    if (state_->fail_truncate) return false;
    state_->content.resize(std::min(state_->position, state_->content.size()));
    return true;
  }
  std::optional<size_t> Read(char* buffer, size_t count) override {
    if (state_->fail_read) return std::nullopt;
    const size_t n = std::min(count, state_->content.size() - std::min(state_->position, state_->content.size()));
    std::copy_n(state_->content.data() + state_->position, n, buffer);
    state_->position += n;
    return n;
  }
  std::optional<size_t> Write(const char* data, size_t count) override {
    if (state_->fail_write) return std::nullopt;
    const size_t n = std::min(count, state_->write_limit);
    state_->content.replace(state_->position, n, data, n);
    state_->position += n;
    ++state_->writes;
    return n;
  }

 private:
  std::shared_ptr<FakeFileState> state_;
};

}  // namespace vantrel::fakes
