// Finishes of sessions in an index that a person edited by hand: odd spacing,
// blank lines, LF line ends, comments, sections without STEP_TRACE. Each
// finish lands and reads back, and leaves every other byte as the profile
// engine's own writes of the same keys leave it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using test::RecordingViewer;
using test::TempFolder;

// clang-format off
const char kHandEdited[] =
    "[first]\r\n"
    "  REMOTE_STIME = 5 \r\n"
    "OWNER_ID=op\r\n"
    "STEP_TRACE=1\r\n"
    "\r\n"
    "\r\n"
    "[lf]\n"
    "REMOTE_STIME=1700000000\n"
    "AGENT_PC = pc 7 \n"
    "STEP_TRACE=0\n"
    "\n"
    "[ spaced ]\r\n"
    "REMOTE_STIME  =1700000050\r\n"
    "REMOTE_FTIME = 9 \r\n"
    "STEP_TRACE= 0\r\n"
    "[commented]\r\n"
    "REMOTE_STIME=1700000100\r\n"
    "STEP_TRACE=0\r\n"
    "; checked by hand\r\n"
    "\r\n"
    "[no-trace]\r\n"
    "REMOTE_STIME=1700000200\r\n"
    "OWNER_ID=x\r\n"
    "\r\n"
    "[last]\r\n"
    "REMOTE_STIME=1700000300\r\n"
    "   STEP_TRACE = 1\r\n"
    "; the end, without a line end";
// clang-format on

struct Finish {
  const char* guid;
  int32_t step_trace;
};
// Each session once (the last twice), first to last and back to the middle.
const Finish kFinishes[] = {{"first", 1},  {"last", 1},      {"lf", 0},  {"no-trace", 0},
                            {"spaced", 0}, {"commented", 0}, {"last", 1}};

std::string Value(const std::string& path, const char* section, const char* key) {
  char buffer[64];
  profile::GetString(section, key, "(none)", buffer, sizeof buffer, path);
  return buffer;
}

TEST(IndexFinishTest, FinishesOfAHandEditedIndexKeepEveryOtherByte) {
  TempFolder root;
  TempFolder copy_folder;
  dlVQLogInitData(root.path().c_str());
  ASSERT_EQ(test::CreateLogFolder(), 1);
  const std::string index = root / "VQLog" + test::Sep() + "VQIndex.db";
  const std::string copy = copy_folder / "VQIndex.db";
  test::WriteFile(index, kHandEdited);
  test::WriteFile(copy, kHandEdited);
  RecordingViewer viewer;
  for (const Finish& f : kFinishes) {
    SCOPED_TRACE(f.guid);
    SessionRecord record = {};
    record.guid = f.guid;
    record.finished = 1;
    record.stepTrace = f.step_trace;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &record), 1);
    const std::string time = std::to_string(record.finishTime);
    // The same keys, written by the engine alone on the copy.
    ASSERT_TRUE(profile::WriteString(f.guid, "REMOTE_FTIME", time.c_str(), copy));
    ASSERT_TRUE(profile::WriteString(f.guid, "STEP_TRACE", f.step_trace ? "1" : "0", copy));
    EXPECT_EQ(test::ReadFile(index), test::ReadFile(copy));
    EXPECT_EQ(Value(index, f.guid, "REMOTE_FTIME"), time);

    viewer.Clear();
    ASSERT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), 6);
    std::vector<std::string> guids;
    for (const auto& d : viewer.records()) {
      guids.push_back(d.guid);
      EXPECT_EQ(d.session.startTime,
                std::atoll(Value(copy, d.guid.c_str(), "REMOTE_STIME").c_str()))
          << d.guid;
      EXPECT_EQ(d.session.finishTime,
                std::atoll(Value(copy, d.guid.c_str(), "REMOTE_FTIME").c_str()))
          << d.guid;
      if (d.guid == f.guid) {
        EXPECT_EQ(d.session.finishTime, record.finishTime);
      }
    }
    EXPECT_EQ(guids,
              (std::vector<std::string>{"first", "lf", "spaced", "commented", "no-trace", "last"}));
  }
  // What a person wrote stays: comments, blank lines, LF line ends, spacing.
  std::string after = test::ReadFile(index);
  for (const char* kept : {"  REMOTE_STIME = 5 \r\n", "\r\n\r\n\r\n[lf]\n", "AGENT_PC = pc 7 \n",
                           "[ spaced ]\r\n", "; checked by hand\r\n", "; the end"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  }
}

}  // namespace
}  // namespace vqlog
