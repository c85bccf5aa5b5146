// Control-message encode and decode time through the wire form the links
// use: a small input event, a frame acknowledgement, and an application list
// with 20 icons of 8 KiB each.
#include "core/protocol/wire_message.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using zelvo::ControlMessage;
using zelvo::WireMessage;

WireMessage inputMessage() {
  return ControlMessage{
      ControlMessage::Input{12, 345'678, zelvo::InputAction{zelvo::InputAction::MoveAbsolute{0.4182763, 0.7713528}}}};
}

WireMessage frameAckMessage() { return ControlMessage{ControlMessage::FrameAck{9'876'543}}; }

WireMessage appsMessage() {
  ControlMessage::Apps apps;
  for (std::int32_t i = 0; i < 20; ++i) {
    zelvo::Bytes icon(8 * 1024);
    for (std::size_t b = 0; b < icon.size(); ++b) {
      icon[b] = static_cast<std::uint8_t>(b * 31 + static_cast<std::size_t>(i));
    }
    apps.apps.push_back(zelvo::RunningApp{1000 + i, "Application " + std::to_string(i), std::move(icon), i == 0,
                                          "org.example.App" + std::to_string(i), true});
  }
  return ControlMessage{std::move(apps)};
}

void BM_Encode(benchmark::State& state, WireMessage (*make)()) {
  const WireMessage message = make();
  std::size_t size = 0;
  for (auto _ : state) {
    const zelvo::Bytes bytes = message.encoded();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Decode(benchmark::State& state, WireMessage (*make)()) {
  const zelvo::Bytes bytes = make().encoded();
  for (auto _ : state) {
    const WireMessage message = WireMessage::decode(bytes);
    benchmark::DoNotOptimize(&message);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(BM_Encode, input, inputMessage);
BENCHMARK_CAPTURE(BM_Decode, input, inputMessage);
BENCHMARK_CAPTURE(BM_Encode, frameAck, frameAckMessage);
BENCHMARK_CAPTURE(BM_Decode, frameAck, frameAckMessage);
BENCHMARK_CAPTURE(BM_Encode, apps_20x8KiB, appsMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Decode, apps_20x8KiB, appsMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
