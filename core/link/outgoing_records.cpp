/*
 * Queues records and seals them in place, front first, within a byte budget for each call.
 * Progress is kept in the record itself, so a later call resumes where the last one stopped, and a
 * record leaves the queue only once its tag exists.
 */
#include "core/link/outgoing_records.h"

#include <algorithm>
#include <span>

namespace zelvo {

void OutgoingRecords::add(WireMessage::EncodedParts parts, FramedConnection::SendCompletion completion) {
  records_.push_back(Record{std::move(parts.head), std::move(parts.data), std::move(completion)});
}

std::vector<OutgoingRecords::Sealed> OutgoingRecords::sealSome(SessionCipher& cipher, std::size_t budget) {
  std::vector<Sealed> done;
  while (!records_.empty() && budget > 0) {
    Record& record = records_.front();
    if (!record.begun) {
      cipher.beginRecord();
      record.begun = true;
    }
    const std::size_t total = record.head.size() + record.data.size();
    while (record.sealed < total && budget > 0) {
      // Each step stays within one buffer. With a head of 10 bytes, data of 100 and a budget of
      // 50, the steps are 10 and 40; the next call resumes at data offset 40.
      const bool inHead = record.sealed < record.head.size();
      auto rest = inHead ? std::span<std::uint8_t>(record.head).subspan(record.sealed)
                         : std::span<std::uint8_t>(record.data).subspan(record.sealed - record.head.size());
      const std::size_t step = std::min(rest.size(), budget);
      cipher.sealStep(rest.first(step));
      record.sealed += step;
      budget -= step;
    }
    // Out of budget: the record stays at the front, already begun.
    if (record.sealed < total) {
      break;
    }
    const Poly1305Tag tag = cipher.finishRecord();
    Sealed sealed;
    sealed.pieces.reserve(3);
    sealed.pieces.push_back(std::move(record.head));
    if (!record.data.empty()) {
      sealed.pieces.push_back(std::move(record.data));
    }
    sealed.pieces.emplace_back(tag.begin(), tag.end());
    sealed.completion = std::move(record.completion);
    done.push_back(std::move(sealed));
    records_.pop_front();
  }
  return done;
}

}  // namespace zelvo
