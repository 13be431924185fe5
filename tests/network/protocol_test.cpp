/*
 * Checks the wire format in both directions. write_message must turn a Message built by
 * make_message into spaced JSON with the action first and the other members in the order given,
 * using only printable ASCII bytes. read_frame must pass JSON objects through unchanged, including
 * members it does not know. It drops any other JSON value, and it turns text that is not valid
 * JSON into the same error event a server could send, so callers handle both cases one way.
 */
#include "network/protocol.h"
#include "rules/fleet.h"

#include <gtest/gtest.h>

#include <string>

namespace wz {
namespace {

TEST(WriteMessage, ExampleFramesByteForByte) {
  EXPECT_EQ(write_message(make_message("attack", {{"target", Message::array({3, 7})}})),
            R"({"action": "attack", "target": [3, 7]})");
  EXPECT_EQ(write_message(make_message("create", {{"name", "Kapitän"}})),
            R"({"action": "create", "name": "Kapit\u00e4n"})");
  EXPECT_EQ(write_message(make_message("leave")), R"({"action": "leave"})");
}

TEST(WriteMessage, KeepsMemberOrderAsGiven) {
  EXPECT_EQ(write_message(make_message("join", {{"name", "A"}, {"code", "QX7P2"}})),
            R"({"action": "join", "name": "A", "code": "QX7P2"})");
}

TEST(WriteMessage, EscapesEveryCharacterOutsidePrintableAscii) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Each case pairs raw UTF-8 input with the JSON string literal expected on the wire. U+1F6A2
  // lies above the 16-bit range, so it becomes a surrogate pair: 0x1F6A2 - 0x10000 = 0xF6A2, high
  // 0xD800 + (0xF6A2 >> 10) = 0xD83D, low 0xDC00 + (0xF6A2 & 0x3FF) = 0xDEA2.
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"ws://host/ws", R"("ws://host/ws")"},
      {" ~!#$%&'()*+,-.09:;<=>?@AZ[]^_`az{|}", R"(" ~!#$%&'()*+,-.09:;<=>?@AZ[]^_`az{|}")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", R"("\u007f")"},
      {"ÄÖÜäöüß", R"("\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df")"},
      {"—…·•→", R"("\u2014\u2026\u00b7\u2022\u2192")"},
      {"\U0001F6A2", R"("\ud83d\udea2")"},
      // Malformed UTF-8 never reaches the wire as such: each bad byte becomes U+FFFD.
      {"a\xff" "b\xc3", R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    const std::string frame = write_message(make_message("create", {{"name", c.text}}));
    EXPECT_EQ(frame, R"({"action": "create", "name": )" + c.written + "}") << c.written;
    // Whatever went in, the frame is plain ASCII JSON that reads back to the same decoded text.
    for (char ch : frame) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.written;
    const Message back = Message::parse(frame);
    // The round trip is only compared when nothing was replaced, since U+FFFD reads back as
    // different bytes from the malformed input.
    if (c.written.find("fffd") == std::string::npos) {
      EXPECT_EQ(back["name"], c.text);
    }
  }
}

TEST(WriteMessage, NameOfEighteenCharactersKeepsItsBlanks) {
  // Eighteen characters but nineteen bytes, because "ä" takes two bytes in UTF-8; the leading and
  // trailing blanks must not be trimmed.
  const std::string name = "  Kapitän Nemo 01 ";
  EXPECT_EQ(write_message(make_message("create", {{"name", name}})),
            R"({"action": "create", "name": "  Kapit\u00e4n Nemo 01 "})");
}

TEST(WriteMessage, PlaceCarriesFiveShipsOfSeventeenCells) {
  const Fleet fleet = {
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
      {{0, 2}, {0, 3}, {0, 4}, {0, 5}},
      {{9, 0}, {9, 1}, {9, 2}},
      {{2, 9}, {3, 9}, {4, 9}},
      {{6, 6}, {6, 7}},
  };
  // The frame nests three levels: the list of ships, each ship a list of cells, and each cell an
  // [x, y] pair, in fleet order and cell order.
  Message ships = Message::array();
  for (const Ship& ship : fleet) {
    Message cells = Message::array();
    for (const Cell& cell : ship) cells.push_back(Message::array({cell.x, cell.y}));
    ships.push_back(cells);
  }
  EXPECT_EQ(write_message(make_message("place", {{"ships", ships}})),
            R"({"action": "place", "ships": [[[0, 0], [1, 0], [2, 0], [3, 0], [4, 0]], )"
            R"([[0, 2], [0, 3], [0, 4], [0, 5]], [[9, 0], [9, 1], [9, 2]], [[2, 9], [3, 9], [4, 9]], )"
            R"([[6, 6], [6, 7]]]})");
}

TEST(ReadFrame, ObjectsPassOtherValuesDropAndNonJsonIsAnError) {
  // The message read_frame is expected to produce for any input that is not valid JSON.
  const Message invalid = {{"event", "error"}, {"message", "Ungültige Serverantwort."}};
  struct Case {
    std::string frame;
    std::optional<Message> expected;
  };
  const Case cases[] = {
      {R"({"event":"room_created","code":"QX7P2","player":1,"extra":{"a":[1]}})",
       Message::parse(R"({"event":"room_created","code":"QX7P2","player":1,"extra":{"a":[1]}})")},
      {" {\n\"event\" : \"error\" , \"message\":\"Raum \\u00fcberf\\u00fcllt\"}\t",
       Message{{"event", "error"}, {"message", "Raum überfüllt"}}},
      {"{}", Message::object()},
      {"[1, 2]", std::nullopt},
      {"[]", std::nullopt},
      {"\"event\"", std::nullopt},
      {"42", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{", invalid},
      {"", invalid},
      {"{\"event\": \"x\"} trailing", invalid},
      {"{\"event\": \"\xff\xfe\"}", invalid},
      {"\xc3(", invalid},
      {std::string(100000, '['), invalid},
  };
  for (const auto& c : cases) {
    const std::string label = c.frame.substr(0, 40);
    const auto got = read_frame(c.frame);
    // ASSERT rather than EXPECT, so that a mismatch never reaches the dereference of an empty
    // optional below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << label;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << label;
    }
  }
}

TEST(ReadFrame, KeepsTheServersKeyOrder) {
  const auto got = read_frame(R"({"event": "game_started", "turn": 2, "a": 0})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->begin().key(), "event");
  // Writing the frame back reproduces its text exactly, which only holds if the parsed object kept
  // the server's key order.
  EXPECT_EQ(write_message(*got), R"({"event": "game_started", "turn": 2, "a": 0})");
}

}  // namespace
}  // namespace wz
