// Frame decoding throughput against memcpy of the same bytes, and the cost of
// a chunk packed with empty records.
#include "bench/support/summary_reporter.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/frame_decoder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using zelvo::Bytes;

constexpr std::size_t kStreamBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;  // one socket read

// kStreamBytes of payload in records of recordSize bytes, framed.
Bytes makeStream(std::size_t recordSize) {
  Bytes stream;
  Bytes payload(recordSize);
  for (std::size_t i = 0; i < recordSize; ++i) {
    payload[i] = static_cast<std::uint8_t>(i * 7);
  }
  for (std::size_t sent = 0; sent < kStreamBytes; sent += recordSize) {
    const Bytes record = zelvo::FrameCodec::encode(payload);
    stream.insert(stream.end(), record.begin(), record.end());
  }
  return stream;
}

void BM_FrameDecode(benchmark::State& state) {
  const auto recordSize = static_cast<std::size_t>(state.range(0));
  const Bytes stream = makeStream(recordSize);
  for (auto _ : state) {
    zelvo::FrameDecoder decoder(zelvo::FrameCodec::defaultMaxFrameSize);
    std::size_t records = 0;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      const auto chunk = std::span(stream).subspan(at, std::min(kReadSize, stream.size() - at));
      auto payloads = decoder.append(chunk);
      records += payloads.size();
      benchmark::DoNotOptimize(payloads.data());
    }
    if (records != kStreamBytes / recordSize) {
      state.SkipWithError("lost records");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameDecode)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// The one copy the decoder cannot avoid: every byte of the stream, read in
// the same chunks, copied into a record-sized buffer.
void BM_Memcpy(benchmark::State& state) {
  const auto recordSize = static_cast<std::size_t>(state.range(0));
  const Bytes stream = makeStream(recordSize);
  Bytes record(recordSize + 4);
  for (auto _ : state) {
    std::size_t filled = 0;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      std::size_t left = std::min(kReadSize, stream.size() - at);
      const std::uint8_t* from = stream.data() + at;
      while (left > 0) {
        const std::size_t n = std::min(left, record.size() - filled);
        std::memcpy(record.data() + filled, from, n);
        from += n;
        left -= n;
        filled = (filled + n) % record.size();
      }
      benchmark::DoNotOptimize(record.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Memcpy)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// A chunk of nothing but empty records (4 bytes each): 512 KiB holds 131,072.
void BM_DecodeEmptyRecords(benchmark::State& state) {
  const Bytes chunk(static_cast<std::size_t>(state.range(0)), 0);
  for (auto _ : state) {
    zelvo::FrameDecoder decoder(1'048'576);
    auto payloads = decoder.append(chunk);
    benchmark::DoNotOptimize(payloads.data());
  }
  state.SetComplexityN(state.range(0));
  state.counters["records"] = static_cast<double>(chunk.size() / 4);
}
BENCHMARK(BM_DecodeEmptyRecords)
    ->RangeMultiplier(2)
    ->Range(64 * 1024, 512 * 1024)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.run(argc, argv)) {
    return 1;
  }

  for (const auto& [label, size] : {std::pair{"64 KiB", 65536}, std::pair{"1 MiB", 1048576}}) {
    const auto decode = reporter.counter("BM_FrameDecode/" + std::to_string(size), "bytes_per_second");
    const auto copy = reporter.counter("BM_Memcpy/" + std::to_string(size), "bytes_per_second");
    if (decode && copy && *copy > 0) {
      std::printf("frame decoding, %s records: %.2f GB/s, memcpy %.2f GB/s, ratio %.2f (goal >= 0.5)\n", label,
                  *decode / 1e9, *copy / 1e9, *decode / *copy);
    }
  }
  if (const auto empty = reporter.seconds("BM_DecodeEmptyRecords/524288")) {
    std::printf("512 KiB chunk of 131,072 empty records: %.3f ms (goal: linear, well under 1 ms)\n", *empty * 1e3);
  }
  return 0;
}
