// Messages assembled from pieces: never longer than 255 bytes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/text.h"
#include "tests/support/messages.h"

namespace lopline {
namespace {

TEST(AssembleTextTest, JoinsPiecesUnchanged) {
  EXPECT_EQ(assembleText({}), "");
  EXPECT_EQ(assembleText({"", ""}), "");
  // The pieces join without a separator, so the space after the 0xFE byte comes from bullet
  // itself.
  EXPECT_EQ(assembleText({bullet, "Lopline not necessary"}), "\xFE Lopline not necessary");
  // The explicit lengths 2 and 4 keep the NUL, at which a plain literal would end; it and 0xFF
  // must come through as ordinary bytes.
  EXPECT_EQ(assembleText({"a", "", std::string_view("\0\xFF", 2), "z"}),
            std::string("a\0\xFFz", 4));
}

struct CutCase {
  const char* label;
  // Sizes left out of a case are zero, so each case still passes four pieces.
  std::size_t pieceSizes[4];  // an empty piece changes nothing
  std::size_t length;
};

TEST(AssembleTextTest, CutsAt255Bytes) {
  const CutCase cases[] = {
      {"one piece just short", {254}, 254},
      {"one piece exactly", {255}, 255},
      {"one piece over", {256}, 255},
      {"one long piece", {1000}, 255},
      {"two pieces just short", {200, 54}, 254},
      {"two pieces exactly", {200, 55}, 255},
      {"cut inside the second piece", {200, 100}, 255},
      {"pieces after the cut", {255, 10, 10}, 255},
      {"cut inside the last of many", {100, 100, 100}, 255},
      {"empty pieces around the cut", {0, 255, 0, 1}, 255},
  };
  for (const CutCase& cut : cases) {
    // Each piece its own letter, so the text shows which bytes were kept.
    std::string pieces[4];
    std::string whole;
    for (int i = 0; i < 4; ++i) {
      pieces[i] = std::string(cut.pieceSizes[i], static_cast<char>('a' + i));
      whole += pieces[i];
    }
    // For sizes 200 and 100, whole has 300 bytes and the expected text is 200 times "a", then 55
    // times "b".
    EXPECT_EQ(assembleText({pieces[0], pieces[1], pieces[2], pieces[3]}),
              whole.substr(0, cut.length))
        << cut.label;
  }
}

TEST(AssembleTextTest, LongFileNameInAMessage) {
  // The name alone passes the limit, so the cut falls inside it and the closing "..." is lost.
  std::string name(300, 'n');
  std::string text = assembleText({bullet, "Analyzing ", name, "..."});
  EXPECT_EQ(text.size(), textLimit);
  EXPECT_EQ(text, testing::analyzing(name));
}

}  // namespace
}  // namespace lopline
