// SPDX-License-Identifier: GPL-3.0-or-later
// The helper's answer rule as a unit, so it is checked without root: a
// reset or an unreachable only for a frame that was streamed and is still
// kept, and only once per frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/helper/answer_ring.h"

namespace {

using nv::helper::AnswerRing;
using Check = AnswerRing::Check;

std::vector<uint8_t> FrameBytes(uint8_t tag, size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(tag + i);
  return b;
}

Check TakeOf(const AnswerRing& r, uint64_t frame, uint64_t streamed, std::vector<uint8_t>* out = nullptr,
             uint32_t* wirelen = nullptr) {
  uint8_t bytes[AnswerRing::kSlotBytes];
  uint32_t have = 0, wl = 0;
  Check c = r.Take(frame, streamed, bytes, &have, &wl);
  if (out) out->assign(bytes, bytes + have);
  if (wirelen) *wirelen = wl;
  return c;
}

TEST(AnswerRing, OneAnswerPerStreamedFrame) {
  AnswerRing ring(4);
  uint64_t streamed = 0;
  for (uint8_t i = 0; i < 3; ++i) {
    auto b = FrameBytes(i * 10, 60);
    ring.Keep(streamed++, b.data(), static_cast<uint32_t>(b.size()), 60);
  }
  std::vector<uint8_t> got;
  uint32_t wirelen = 0;
  ASSERT_EQ(TakeOf(ring, 1, streamed, &got, &wirelen), Check::kOk);
  EXPECT_EQ(got, FrameBytes(10, 60));
  EXPECT_EQ(wirelen, 60u);
  ASSERT_TRUE(ring.MarkAnswered(1));
  EXPECT_EQ(TakeOf(ring, 1, streamed), Check::kAnswered) << "a second answer for the same frame";
  EXPECT_EQ(TakeOf(ring, 0, streamed), Check::kOk) << "its neighbours stay answerable";
  EXPECT_EQ(TakeOf(ring, 2, streamed), Check::kOk);
}

TEST(AnswerRing, FramesNotYetStreamedOrNoLongerKeptAreRefused) {
  AnswerRing ring(4);
  uint64_t streamed = 0;
  auto b = FrameBytes(1, 40);
  // The limits on each side: the last streamed frame and the next one; the
  // oldest kept frame and the one before it.
  ring.Keep(streamed++, b.data(), 40, 40);
  EXPECT_EQ(TakeOf(ring, 0, streamed), Check::kOk);
  EXPECT_EQ(TakeOf(ring, 1, streamed), Check::kNotCaptured);
  EXPECT_EQ(TakeOf(ring, 1000, streamed), Check::kNotCaptured);
  while (streamed < 6) ring.Keep(streamed++, b.data(), 40, 40);
  EXPECT_EQ(TakeOf(ring, 2, streamed), Check::kOk) << "frames 2-5 fill the four slots";
  EXPECT_EQ(TakeOf(ring, 1, streamed), Check::kTooOld);
  EXPECT_EQ(TakeOf(ring, 5, streamed), Check::kOk);
  EXPECT_EQ(TakeOf(ring, 6, streamed), Check::kNotCaptured);
}

TEST(AnswerRing, AReusedSlotIsANewFrameAndAnAnswerForTheOldOneIsDropped) {
  AnswerRing ring(2);
  auto a = FrameBytes(1, 20), b = FrameBytes(100, 20);
  ring.Keep(0, a.data(), 20, 20);
  ASSERT_EQ(TakeOf(ring, 0, 1), Check::kOk);
  ASSERT_TRUE(ring.MarkAnswered(0));
  ring.Keep(1, a.data(), 20, 20);
  // Frame 2 takes frame 0's slot: answerable, and not marked by frame 0's answer.
  ring.Keep(2, b.data(), 20, 20);
  std::vector<uint8_t> got;
  EXPECT_EQ(TakeOf(ring, 2, 3, &got), Check::kOk);
  EXPECT_EQ(got, b);
  EXPECT_EQ(TakeOf(ring, 0, 3), Check::kTooOld);
  // Frame 1's answer was being built while frame 3 took its slot: not sent.
  ring.Keep(3, b.data(), 20, 20);
  EXPECT_FALSE(ring.MarkAnswered(1));
  EXPECT_EQ(TakeOf(ring, 3, 4), Check::kOk);
}

TEST(AnswerRing, OnlyTheFirstBytesAreKept) {
  AnswerRing ring(2);
  auto big = FrameBytes(7, 1514);
  ring.Keep(0, big.data(), 1514, 1514);
  std::vector<uint8_t> got;
  uint32_t wirelen = 0;
  ASSERT_EQ(TakeOf(ring, 0, 1, &got, &wirelen), Check::kOk);
  EXPECT_EQ(got.size(), AnswerRing::kSlotBytes);
  EXPECT_EQ(got, std::vector<uint8_t>(big.begin(), big.begin() + AnswerRing::kSlotBytes));
  EXPECT_EQ(wirelen, 1514u);
  auto small = FrameBytes(9, 14);
  ring.Keep(1, small.data(), 14, 64);  // a short capture of a longer frame
  ASSERT_EQ(TakeOf(ring, 1, 2, &got, &wirelen), Check::kOk);
  EXPECT_EQ(got, small);
  EXPECT_EQ(wirelen, 64u);
}

}  // namespace
