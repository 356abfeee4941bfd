// The message formatter: which templates fit a message's arguments, and what
// an accepted template renders.
#include "listing/format.h"
#include "listing/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string rendered;

void collect(const char *text, size_t n)
{
    rendered.append(text, n);
}

message_arg T(const char *text)
{
    return message_text(text);
}

message_arg C(char c)
{
    return message_char(c);
}

struct format_row {
    const char *tmpl;
    const char *types;
    std::vector<message_arg> args; // for accepted rows
    const char *expected;          // null: format_check must refuse the template
};

} // namespace

TEST(format, accepted_templates_render)
{
    const format_row rows[] = {
        {"plain text\n", "", {}, "plain text\n"},
        {"%s", "s", {T("abc")}, "abc"},
        {"[%s]", "s", {T("")}, "[]"},
        {"[%5s]", "s", {T("ab")}, "[   ab]"},        // width pads on the left
        {"[%-5s]", "s", {T("ab")}, "[ab   ]"},       // '-' pads on the right
        {"[%--5s]", "s", {T("ab")}, "[ab   ]"},      // a repeated flag
        {"[%-s]", "s", {T("ab")}, "[ab]"},           // a flag without width
        {"[%1s]", "s", {T("abc")}, "[abc]"},         // a width never cuts
        {"[%.2s]", "s", {T("abc")}, "[ab]"},         // precision cuts
        {"[%.9s]", "s", {T("abc")}, "[abc]"},        // ... and never pads
        {"[%.s]", "s", {T("abc")}, "[]"},            // an empty precision is 0
        {"[%5.2s]", "s", {T("abc")}, "[   ab]"},     // width applies to the cut text
        {"[%-5.1s]", "s", {T("abc")}, "[a    ]"},
        {"%c%c", "cc", {C('/'), C('F')}, "/F"},
        {"[%3c]", "c", {C('x')}, "[  x]"},
        {"[%-3c]", "c", {C('x')}, "[x  ]"},
        {"100%%", "", {}, "100%"},                   // %% is a literal, no argument
        {"%%s", "", {}, "%s"},                       // ... and does not start a conversion
        {"%s%%%c", "sc", {T("a"), C('b')}, "a%b"},
        {"%s and %s", "ss", {T("one"), T("two")}, "one and two"}, // arguments in order
        {"DIRPLOT [drive:][path] [%c%c] [%c%c]\n", "cccc", {C('/'), C('F'), C('/'), C('A')},
         "DIRPLOT [drive:][path] [/F] [/A]\n"},
        // Fewer conversions than arguments: the first arguments are used, the
        // rest not printed (a refusal would show the built-in text instead).
        {"no conversion", "s", {T("abc")}, "no conversion"},
        {"%c", "cc", {C('/'), C('F')}, "/"},
        {"[%c%c]", "cccc", {C('/'), C('F'), C('/'), C('A')}, "[/F]"}, // not the last two
        {"%%s", "s", {T("abc")}, "%s"},                                 // %% is no conversion
        {"100%% %-4c|", "cc", {C('/'), C('F')}, "100% /   |"},
        // An empty text writes nothing, with or without arguments.
        {"", "", {}, ""},
        {"", "s", {T("abc")}, ""},
        {"", "cccc", {C('/'), C('F'), C('/'), C('A')}, ""},
    };
    for (const format_row &r : rows) {
        ASSERT_EQ(format_check(r.tmpl, r.types), 1) << "refused: \"" << r.tmpl << "\" for \"" << r.types << "\"";
        rendered.clear();
        format_write(r.tmpl, r.args.data(), collect);
        EXPECT_EQ(rendered, r.expected) << "template \"" << r.tmpl << "\"";
    }
}

TEST(format, widest_field_accepted)
{
    ASSERT_EQ(format_check("%9999s", "s"), 1);
    message_arg a = T("abc");
    rendered.clear();
    format_write("%9999s", &a, collect);
    EXPECT_EQ(rendered, std::string(9996, ' ') + "abc");
}

TEST(format, mismatching_templates_refused)
{
    const struct {
        const char *tmpl, *types;
        const char *fault; // what accepting it would let through
    } rows[] = {
        {"%d", "s", "an integer conversion reading a text argument"},
        {"%d", "", "a conversion without argument"},
        {"%i", "s", "another integer conversion"},
        {"%x", "s", "a hexadecimal conversion"},
        {"%p", "s", "a pointer conversion"},
        {"%S", "s", "a wide-text conversion"},
        {"%n", "", "%n writing through an argument"},
        {"%s%n", "s", "%n after a fitting conversion"},
        {"%*d", "s", "a width taken from the arguments"},
        {"%*s", "s", "a width taken from the arguments, for %s"},
        {"%.*s", "s", "a precision taken from the arguments"},
        {"%1$s", "s", "a positional argument"},
        {"%ls", "s", "a wide-text length modifier"},
        {"%hs", "s", "a length modifier"},
        {"%lc", "c", "a wide-character length modifier"},
        {"abc%", "", "a lone '%' at the end"},
        {"%", "", "a template that is only '%'"},
        {"%5", "s", "a width without conversion letter at the end"},
        {"%-", "s", "a flag at the end"},
        {"%.", "s", "a precision point at the end"},
        {"%s %s", "s", "one conversion too many"},
        {"%c%c%c%c%c", "cccc", "one %c too many in the help line"},
        {"%s", "", "a conversion in a message without arguments"},
        {"%c", "s", "%c for a text argument"},
        {"%c", "sc", "a conversion taken for the type of a later argument"},
        {"%c%s", "cc", "a wrong type after a fitting first conversion"},
        {"%c%n", "cc", "%n after a fitting first conversion"},
        {"%c%*c", "cc", "a width from the arguments after a fitting first conversion"},
        {"%c%2$c", "cc", "a positional argument after a fitting first conversion"},
        {"%c%lc", "cc", "a length modifier after a fitting first conversion"},
        {"%c %", "cc", "a lone '%' after a fitting first conversion"},
        {"%s", "c", "%s for a character argument"},
        {"%10000s", "s", "a width above the limit"},
        {"%.10000s", "s", "a precision above the limit"},
        {"%99999999999999999999s", "s", "a width that overflows an int"},
        {"%.2c", "c", "a precision on %c"},
        {"%05s", "s", "the '0' flag"},
        {"%+s", "s", "the '+' flag"},
        {"% s", "s", "the ' ' flag"},
        {"%#s", "s", "the '#' flag"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(format_check(r.tmpl, r.types), 0) << r.fault << ": \"" << r.tmpl << "\" for \"" << r.types << "\"";
}
