// SPDX-License-Identifier: LGPL-2.1-or-later
// How the tool reports: answers on stdout, notes and failures on stderr, and its exit statuses.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "holders.h"
#include "json.h"

namespace ws::tool {

constexpr int EXIT_USAGE = 2;

// Thrown to end a command: the message goes to stderr, the status is the exit status.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(std::string message);

// The command being run, for the pointer to its help.
extern const char *current_command;

[[noreturn]] void usage_error(std::string message);

std::string quoted(const char *text);
std::string quoted(const std::string &text);

std::string format(const char *fmt, ...) G_GNUC_PRINTF(1, 2);

void note(const std::string &text);

using Variant = ws::VariantPtr;

void print_notes(const std::vector<std::string> &notes);
void print_document(const Node &response, JsonStyle json, const std::vector<std::string> &notes);
void print_json(const Json &value, JsonStyle style);

// The text of a word-like value: a string, or a byte string without its NUL.
bool variant_word(GVariant *value, std::string *out);

// A property value as the user reads it: words and numbers bare, anything else as GVariant text.
std::string value_text(GVariant *value);
Json value_json(GVariant *value);

} // namespace ws::tool
