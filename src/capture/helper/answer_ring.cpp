// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/answer_ring.h"

#include <cstring>

namespace nv::helper {

AnswerRing::AnswerRing(uint64_t slots) : slots_(slots ? slots : 1), ring_(new Slot[slots_]) {}

void AnswerRing::Keep(uint64_t frame, const uint8_t* bytes, uint32_t caplen, uint32_t wirelen) {
  Slot& s = ring_[frame % slots_];
  s.frame = frame;
  s.caplen = caplen;
  s.wirelen = wirelen;
  s.answered = false;
  std::memcpy(s.bytes, bytes, caplen < kSlotBytes ? caplen : kSlotBytes);
}

AnswerRing::Check AnswerRing::Take(uint64_t frame, uint64_t streamed, uint8_t* bytes, uint32_t* have,
                                   uint32_t* wirelen) const {
  if (frame >= streamed) return Check::kNotCaptured;
  const Slot& s = ring_[frame % slots_];
  if (s.frame != frame) return Check::kTooOld;
  if (s.answered) return Check::kAnswered;
  *have = s.caplen < kSlotBytes ? s.caplen : static_cast<uint32_t>(kSlotBytes);
  *wirelen = s.wirelen;
  std::memcpy(bytes, s.bytes, *have);
  return Check::kOk;
}

bool AnswerRing::MarkAnswered(uint64_t frame) {
  Slot& s = ring_[frame % slots_];
  if (s.frame != frame) return false;
  s.answered = true;
  return true;
}

}  // namespace nv::helper
