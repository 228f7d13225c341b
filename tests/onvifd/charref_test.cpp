// SPDX-License-Identifier: LGPL-2.1-or-later
// The request reader's check for characters that XML does not allow, whole and in pieces.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include "charref.h"
}

namespace {

TEST(ARequestsBytes, AreRefusedWhenTheyHoldACharacterXmlDoesNotAllow)
{
    using namespace std::string_literals;
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        // gSOAP decodes each of these into a NUL that cuts a C string short.
        {"<u>admin&#0;x</u>", true},
        {"<u>admin&#x0;x</u>", true},
        {"<u>admin&#X00;x</u>", true},
        {"<u>admin&#00000000;x</u>", true},
        {"<u>admin&#;x</u>", true},
        {"<u>admin&#x;x</u>", true},
        {"<u>admin&#0x;x</u>", true},
        {"<u>admin&# 65;x</u>", true},
        {"<u>admin&#-1;x</u>", true},
        {"<u>admin&&#0;x</u>", true},
        {"<u>admin"s + '\0' + "x</u>", true},
        // Other characters outside XML's Char.
        {"<u>&#1;</u>", true},
        {"<u>&#x1F;</u>", true},
        {"<u>&#xD800;</u>", true},
        {"<u>&#xFFFE;</u>", true},
        {"<u>&#1114112;</u>", true},
        {"<u>&#99999999999999999999;</u>", true},
        {"<u>\x01</u>", true},
        {"<u>\x1b[2J</u>", true},
        // Well-formed text stays untouched.
        {"<u>&#9;&#10;&#13;&#x20;&#65;&#xe9;&#x10FFFF;</u>", false},
        {"<u>&amp;&lt;&gt;&quot;&apos;&#38;#0;</u>", false},
        {"<u>\t\r\n caf\xc3\xa9 &</u>", false},
        {"<u>a &# b</u>"s.substr(0, 6), false}, // cut short: "&#" with nothing after yet
    };
    for (const auto &c : cases) {
        // Whole, and split in two at every byte: a reference may straddle two reads.
        for (size_t cut = 0; cut <= c.text.size(); cut++) {
            SCOPED_TRACE(testing::Message() << '"' << c.text << "\" cut at " << cut);
            OnvifdCharRefScan scan;
            onvifd_charref_reset(&scan);
            onvifd_charref_feed(&scan, c.text.data(), cut);
            EXPECT_EQ(onvifd_charref_feed(&scan, c.text.data() + cut, c.text.size() - cut),
                      c.refused);
        }
    }
}

} // namespace
