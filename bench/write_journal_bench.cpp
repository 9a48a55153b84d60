// write_journal_bench [folder]: how long the window's reads of the journal wait while another
// thread puts and removes sessions on a journal near its size bound (15.9 MiB of sessions).
// The journal is on disk in `folder` (a fresh temporary folder when none is given). Prints the
// time of each put and of the reads beside it (p50/p99/max); the goal is printed, not asserted.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "percentile.h"
#include "vantrel/data_manager/write_journal.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantrel::data_manager;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("write_journal_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "pending_writes.json";
  fs::remove(path);
  std::vector<double> puts;
  std::vector<double> reads;
  {
    WriteJournal journal(path);
    // 159 sessions of 100 KiB notes: 15.9 MiB as written.
    for (int i = 0; i < 159; ++i) {
      KeptSession kept{journal.NewId(), "AA:BB:CC:DD:EE:01", "Ann", {}};
      kept.session.note = std::string(100 * 1024, 'n');
      if (!journal.PutSession(kept)) {
        std::fprintf(stderr, "session %d refused\n", i);
        return 1;
      }
    }
    journal.Flush(std::chrono::seconds(60));
    std::atomic<bool> done{false};
    std::thread window([&] {
      while (!done) {
        const auto start = Clock::now();
        size_t count = 0;
        journal.Read([&](const JournalContent& content) { count = content.sessions.size(); });
        reads.push_back(Ms(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    for (int i = 0; i < 40; ++i) {
      KeptSession kept{journal.NewId(), "AA:BB:CC:DD:EE:01", "Ann", {}};
      kept.session.note = "small";
      const auto start = Clock::now();
      journal.PutSession(kept);
      puts.push_back(Ms(Clock::now() - start));
      journal.RemoveSession(kept.id);
      journal.Flush(std::chrono::seconds(60));
    }
    done = true;
    window.join();
  }
  fs::remove_all(folder);
  using vantrel::bench::Percentile;
  std::printf("put on a 15.9 MiB journal: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu)\n", Percentile(puts, 0.5),
              Percentile(puts, 0.99), Percentile(puts, 1.0), puts.size());
  std::printf("window's read beside it:   p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu); goal: max under 16 ms\n",
              Percentile(reads, 0.5), Percentile(reads, 0.99), Percentile(reads, 1.0), reads.size());
  return 0;
}
