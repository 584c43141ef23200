// Calls between two processes over a named local connection: one-way calls
// per second and two-way round trips, with a small and a 1 MB data argument.
// The peer is the connection tests' peer program from the build tree.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/proxy.h"
#include "testing/programs/ipc_test_peer/test_protocols.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the peer the
// XDG_RUNTIME_DIR that main sets.
extern char** environ;

namespace {

using platform::ipc::Proxy;

// Set in main once the peer has reported ready and released before the peer is told to end; the
// benchmarks use it without a null test.
std::shared_ptr<Proxy> gPeer;

platform::Data Payload(int64_t size) { return platform::Data(static_cast<size_t>(size), 0x5a); }

void BM_OnewayCalls(benchmark::State& state) {
  // Built once outside the loop, so filling the payload is not timed.
  const platform::Array arguments = {platform::Value(Payload(state.range(0)))};
  for (auto _ : state) {
    gPeer->call("consumeOnewayData:", arguments);
  }
  // Waits until the peer has taken every call, so the rate is what it handles.
  gPeer->call("lengthOfData:", {platform::Value(platform::Data{})});
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Payloads of 16 and 1,048,576 bytes. Real time is used because work done in the peer does not
// show in this process's CPU time.
BENCHMARK(BM_OnewayCalls)->Arg(16)->Arg(1 << 20)->UseRealTime();

void BM_TwoWayRoundTrip(benchmark::State& state) {
  const platform::Array arguments = {platform::Value(Payload(state.range(0)))};
  for (auto _ : state) {
    // The next call starts only after this one has returned, so an iteration measures one full
    // round trip.
    benchmark::DoNotOptimize(gPeer->call("lengthOfData:", arguments));
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the argument bytes only, not the reply.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TwoWayRoundTrip)->Arg(16)->Arg(1 << 20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char folder[] = "/tmp/ipc-bench.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", folder, 1);

  // Goes two levels up from the executable: build/bench/ipc_bench leads to
  // build/tests/ipc_test_peer.
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "ipc_test_peer")
          .string();
  // `input` carries data to the peer, `output` brings its ready line back.
  int input[2];
  int output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // Without this the peer would hold a write end of its own standard input and never see it close.
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  const std::string name = "ipc-bench-peer";
  std::vector<char*> peerArguments = {const_cast<char*>(program.c_str()), const_cast<char*>("serve"),
                                      const_cast<char*>(name.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number directly instead of -1, hence the comparison with 0.
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, peerArguments.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);

  // At most 15 of the 16 zeroed bytes are filled, so the text stays terminated.
  char line[16] = {};
  pollfd entry{output[0], POLLIN, 0};
  // Waits up to 10 s. A timeout, a peer that exits early and a different first line all end here;
  // rfind at position 0 is a prefix test, so a line break after "ready" does no harm.
  if (::poll(&entry, 1, 10000) <= 0 || ::read(output[0], line, sizeof(line) - 1) <= 0 ||
      std::string(line).rfind("ready", 0) != 0) {
    std::fprintf(stderr, "the peer did not register\n");
    return 1;
  }
  gPeer = Proxy::lookup(name, platform::ipc::testing::PeerProtocol());
  if (!gPeer) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The proxy goes first, while the peer still runs; the folder is removed only after the peer has
  // been waited for.
  gPeer.reset();
  ::close(input[1]);  // the peer ends when its input closes
  ::waitpid(pid, nullptr, 0);
  ::close(output[0]);
  std::filesystem::remove_all(folder);
  return 0;
}
