// SPDX-License-Identifier: LGPL-2.1-or-later
// The request gate's scanner: the shapes it refuses, the real requests it must pass, in one piece or split anywhere.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include "request_gate.h"

namespace {

// Builds XML bodies out of repeated pieces and checks the verdict that the gate's scanner gives
// each, with many of them right at a limit or just past it. repeat() calls a piece function once
// for each index and joins the results, and the other builders wrap those into envelopes.
// scan_whole() and scan_bytewise() each feed a body to a fresh gate, and the table test wants the
// same verdict from both. The last test runs the files of a corpus directory through scan_whole()
// and tells by their names which must be refused.
std::string repeat(int n, const std::string &(*each)(int, std::string &))
{
    std::string out, scratch;
    for (int i = 0; i < n; i++)
        out += each(i, scratch);
    return out;
}

// Writes into the caller's scratch string and returns a reference to it, so the result holds only
// until the next call; repeat() appends it before that. The index keeps names distinct: 7 gives
// a7="v" behind a blank.
const std::string &attribute(int i, std::string &s)
{
    return s = " a" + std::to_string(i) + "=\"v\"";
}
// A name without "=" or a value, which must count as an attribute all the same.
const std::string &bare_attribute(int i, std::string &s)
{
    return s = " a" + std::to_string(i);
}
// Index 2 gives xmlns:p2="urn:p2", so each call declares another prefix with a name of its own.
const std::string &prefix_declaration(int i, std::string &s)
{
    return s = " xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\"";
}
const std::string &element(int, std::string &s)
{
    return s = "<e/>";
}

// The attributes follow the tag name directly, so the string must begin with a blank or be empty.
std::string element_with(const std::string &attributes)
{
    return "<s:Envelope" + attributes + "><s:Body/></s:Envelope>";
}

// A gSOAP client declares every namespace of its table on the Envelope.
std::string many_namespaces_envelope(int n)
{
    // The declaration of s comes on top of the n others, so 100 gives 101 on one element.
    return element_with(" xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"" +
                        repeat(n, prefix_declaration));
}

// Declares wsse and wsu itself but uses the prefix s, so it belongs inside an envelope that
// declares s.
std::string security_header()
{
    return "<s:Header><wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"urn:wsse\" xmlns:wsu=\"urn:wsu\">"
           "<wsse:UsernameToken wsu:Id=\"t\"><wsse:Username>admin</wsse:Username>"
           "<wsse:Password Type=\"urn:wsse#PasswordDigest\">ZGlnZXN0</wsse:Password>"
           "<wsse:Nonce EncodingType=\"urn:wsse#Base64Binary\">bm9uY2U=</wsse:Nonce>"
           "<wsu:Created>2026-12-25T01:00:00Z</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

// CreateUsers with as many users as the daemon keeps, under a WS-Security header.
std::string create_all_users()
{
    std::string users;
    // Each user is four elements, so the 32 of them add 128 to the body's count.
    for (int i = 0; i < 32; i++)
        users += "<tds:User><tt:Username>user" + std::to_string(i) +
                 "</tt:Username><tt:Password>Pa55word" + std::to_string(i) +
                 "</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"urn:s\" xmlns:tds=\"urn:tds\" "
           "xmlns:tt=\"urn:tt\">" +
           security_header() + "<s:Body><tds:CreateUsers>" + users +
           "</tds:CreateUsers></s:Body></s:Envelope>";
}

OnvifdGateVerdict scan_whole(const std::string &body)
{
    OnvifdGate g;
    onvifd_gate_init(&g);
    return onvifd_gate_feed(&g, body.data(), body.size());
}

OnvifdGateVerdict scan_bytewise(const std::string &body)
{
    OnvifdGate g;
    onvifd_gate_init(&g);
    // The answers of the single calls are dropped and the verdict is read at the end, so a refusal
    // has to stick: the bytes after it must not turn it back into a pass.
    for (char c : body)
        onvifd_gate_feed(&g, &c, 1);
    return g.verdict;
}

TEST(TheRequestGate, JudgesEachShapeTheSameInOnePieceAndByteByByte)
{
    // Four places where text looks like attributes but is none: a comment, a CDATA section, a
    // processing instruction and a quoted value. Each holds 300, more than the 256 that one
    // element may have, so counting any of them would refuse the body.
    const std::string hidden_in_markup = std::string("<s:Envelope><!--") + repeat(300, attribute) +
                                         " --><![CDATA[<x" + repeat(300, attribute) + ">]]><?pi" +
                                         repeat(300, attribute) + "?><s:Body x='" +
                                         repeat(300, attribute) + "'/></s:Envelope>";
    // The counts are exact. The quoted '>' row has q and r plus 255 more, 257 in all, and is
    // refused only if the scanner does not end the tag inside the quotes. The spaced row has 200,
    // 3 and 53, which is 256 and passes. The root <r> counts as an element, so 8191 pieces make
    // 8192 and pass, while 8192 pieces make 8193. In the end tag row the 8192 elements are at the
    // limit already, so one counted end tag would refuse it.
    const struct {
        const char *what;
        std::string body;
        OnvifdGateVerdict verdict;
    } table[] = {
        {"CreateUsers with every user the daemon keeps, under WS-Security", create_all_users(),
         ONVIFD_GATE_PASS},
        {"an Envelope declaring a hundred namespaces", many_namespaces_envelope(100),
         ONVIFD_GATE_PASS},
        {"256 attributes on one element", element_with(repeat(256, attribute)), ONVIFD_GATE_PASS},
        {"257 attributes on one element", element_with(repeat(257, attribute)),
         ONVIFD_GATE_ATTRIBUTES_PER_ELEMENT},
        {"an attribute bomb of names without values", element_with(repeat(5000, bare_attribute)),
         ONVIFD_GATE_ATTRIBUTES_PER_ELEMENT},
        {"attributes after a quoted '>' still count",
         element_with(" q=\">\" r='/>'" + repeat(255, attribute)),
         ONVIFD_GATE_ATTRIBUTES_PER_ELEMENT},
        {"spaced and unquoted values",
         element_with(repeat(200, attribute) + " b = \"1\" c=2 d =3" + repeat(53, attribute)),
         ONVIFD_GATE_PASS},
        {"markup in comments, CDATA, instructions and values counts for nothing", hidden_in_markup,
         ONVIFD_GATE_PASS},
        {"attributes over the whole body",
         "<r>" +
             repeat(9,
                    [](int, std::string &s) -> const std::string & {
                        // 230 attributes are within the limit for one element; nine such elements
                        // make 2070, so only the count over the whole body can refuse this.
                        return s = "<e" + repeat(230, attribute) + "/>";
                    }) +
             "</r>",
         ONVIFD_GATE_ATTRIBUTES},
        {"namespace declarations over the whole body",
         "<r>" +
             repeat(3,
                    [](int, std::string &s) -> const std::string & {
                        // The default declaration and 171 prefixes make 172 for each element,
                        // below 256, and 516 over the three.
                        return s = "<e xmlns=\"urn:d\"" + repeat(171, prefix_declaration) + "/>";
                    }) +
             "</r>",
         ONVIFD_GATE_NAMESPACE_DECLARATIONS},
        {"names that merely start with xmlns declare nothing",
         "<r>" +
             repeat(3,
                    [](int i, std::string &s) -> const std::string & {
                        // Each element has 202 attributes, 606 over the three, and none of them is
                        // a declaration: neither xmlnsx nor a name like xmlns_0 is xmlns itself or
                        // has its colon.
                        return s = "<e xmlnsx=\"1\" xmlns_" + std::to_string(i) + "=\"2\"" +
                                   repeat(200, attribute) + "/>";
                    }) +
             "</r>",
         ONVIFD_GATE_PASS},
        {"8192 elements", "<r>" + repeat(8191, element) + "</r>", ONVIFD_GATE_PASS},
        {"8193 elements", "<r>" + repeat(8192, element) + "</r>", ONVIFD_GATE_ELEMENTS},
        {"an end tag is no element",
         "<r>" +
             repeat(8191,
                    [](int, std::string &s) -> const std::string & { return s = "<e></e>"; }) +
             "</r>",
         ONVIFD_GATE_PASS},
        {"malformed XML is gSOAP's to refuse", "<a <b c=\"unterminated", ONVIFD_GATE_PASS},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(scan_whole(row.body), row.verdict);
        EXPECT_EQ(scan_bytewise(row.body), row.verdict);
    }
}

// Every request of the daemon's fuzz corpus, real operations and broken requests alike,
// is within the bounds; only the bombs that the corpus keeps for the gate are not.
TEST(TheRequestGate, PassesEveryRequestOfTheDaemonsCorpusButItsBombs)
{
    DIR *dir = opendir(WS_ONVIFD_CORPUS);
    // An assertion that ends the test, because readdir() must not be given a null directory.
    ASSERT_NE(dir, nullptr) << WS_ONVIFD_CORPUS;
    int bombs = 0, requests = 0;
    while (const dirent *e = readdir(dir)) {
        // readdir() also lists "." and "..", which the test on the first character skips along
        // with hidden files.
        const std::string name = e->d_name;
        if (name[0] == '.')
            continue;
        // Binary mode hands the gate the file's bytes unchanged, broken requests included.
        std::ifstream in(std::string(WS_ONVIFD_CORPUS) + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        SCOPED_TRACE(name);
        // With 0 as the last position to try, rfind() can match only at the start, so this is a
        // test for the prefix.
        const bool bomb = name.rfind("bomb-", 0) == 0;
        // Fails in both directions: for a bomb that passes and for any other request that is
        // refused.
        EXPECT_EQ(scan_whole(text.str()) != ONVIFD_GATE_PASS, bomb);
        (bomb ? bombs : requests)++;
    }
    closedir(dir);
    // An empty or wrong directory would leave the loop with nothing to check and the test would
    // succeed; these floors, at least 41 requests and one bomb, prevent that.
    EXPECT_GT(requests, 40);
    EXPECT_GT(bombs, 0);
}

} // namespace
