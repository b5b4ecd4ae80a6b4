/*
 * Covers the JSON layer from parsing through typed reads to dumping. Failures arrive as JsonError,
 * whose description locates the problem by byte or by member path, and the tests compare those
 * texts closely. Typed reads convert nothing but number representations: optional reads treat null
 * like an absent member, while a value of the wrong type is an error for both kinds of read.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace drivlet::json {
namespace {

// The error text of a call that must fail with JsonError.
std::string errorOf(const std::function<void()>& call) {
    // Only JsonError is caught; another exception type escapes and fails the test. If nothing is
    // thrown, the failure is recorded and the empty result lets the caller's checks go on.
    try {
        call();
    } catch (const JsonError& e) {
        return e.description();
    }
    ADD_FAILURE() << "no JsonError";
    return {};
}

TEST(JsonTest, ParseErrorsNameTheByteNeverTheInput) {
    // The cases cover empty and truncated input, unquoted text, a trailing comma, trailing text,
    // invalid UTF-8 and a number too large for a double. Two of them contain a password, to show
    // that the message does not echo the input.
    const std::vector<std::string> bad = {
        "",
        "{",
        "{\"password\": \"hunter2\"",
        "{\"password\": hunter2}",
        "[1,]",
        "{\"a\":1} x",
        "\"\xFF\"",
        "'single'",
        "NaN",
        "[1e999]",
    };
    for (const auto& bytes : bad) {
        std::string error = errorOf([&] { parse(bytes); });
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(
            error.rfind("The data couldn't be read because it isn't in the correct format", 0), 0u)
            << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // Bytes are counted from 1: in {"a": x} the x is the seventh.
    EXPECT_EQ(errorOf([] { parse("{\"a\": x}"); }),
              "The data couldn't be read because it isn't in the correct format (byte 7).");
    EXPECT_EQ(parse(" {\"b\": [1, 2.5, true, null]} ")["b"][1], 2.5);
}

TEST(JsonTest, DumpSortsKeysAndWritesIntegralDoublesPlainly) {
    Json value = {{"zeta", 4.0},
                  {"alpha", 4.5},
                  {"mid", {{"y", -2.0}, {"x", 1e3}}},
                  {"list", {0.0, 7, true}}};
    // Keys come out sorted at each level, including inside mid, while arrays keep their order. A
    // double with no fraction is written as an integer, so 1e3 becomes 1000 and 4.0 becomes 4.
    EXPECT_EQ(dump(value),
              "{\"alpha\":4.5,\"list\":[0,7,true],\"mid\":{\"x\":1000,\"y\":-2},\"zeta\":4}");
    EXPECT_EQ(dump(Json{{"b", 1}, {"a", "x"}}, true), "{\n  \"a\": \"x\",\n  \"b\": 1\n}");
    // JSON has no notation for NaN or infinity, so dumping must fail even when the value sits
    // inside a nested array.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(errorOf([&] { dump(Json{{"n", {bad}}}); }).empty());
    }
    // The byte 0xFF cannot occur in UTF-8, so such a string is refused when written as well as
    // when read.
    EXPECT_FALSE(errorOf([] { dump(Json("\xFF")); }).empty());
}

TEST(JsonTest, OrderedDumpKeepsInsertionOrderUnderTheSameNumberRules) {
    OrderedJson value;
    value["zeta"] = 0.0;
    value["alpha"] = -2.5;
    value["mid"] = OrderedJson{{"y", 3.0}, {"x", 1e3}};
    // Same number format as the sorted dump, but zeta stays ahead of alpha and y ahead of x.
    EXPECT_EQ(dump(value), R"({"zeta":0,"alpha":-2.5,"mid":{"y":3,"x":1000}})");
    EXPECT_FALSE(errorOf([] { dump(OrderedJson{{"n", std::nan("")}}); }).empty());
    EXPECT_FALSE(errorOf([] { dump(OrderedJson{{"s", "\xFF"}}); }).empty());
}

TEST(JsonTest, NumberReadsTakeAnyNumberButNothingElse) {
    Json object = parse(R"({"i": -4, "f": 0.25, "u": 18446744073709551615,
                             "s": "1", "b": false, "n": null})");
    // Infinity is stored directly because parse() already refuses a literal such as 1e400; this is
    // how the range check of the read itself is reached.
    object["huge"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(requireNumber(object, "i"), -4.0);
    EXPECT_EQ(requireNumber(object, "f"), 0.25);
    // The largest unsigned 64-bit value has no exact double. Both sides round to the same
    // neighbour, 2^64, so the comparison holds.
    EXPECT_EQ(requireNumber(object, "u"), 18446744073709551615.0);
    EXPECT_EQ(optionalNumber(object, "n"), std::nullopt);
    EXPECT_EQ(optionalNumber(object, "absent"), std::nullopt);
    EXPECT_THROW(parse(R"({"huge": 1e400})"), JsonError);
    EXPECT_EQ(errorOf([&] { requireNumber(object, "huge"); }),
              "The data couldn't be read because the number at huge is out of range.");
    EXPECT_EQ(errorOf([&] { optionalNumber(object, "s"); }),
              "The data couldn't be read because the value at s is not a number.");
    EXPECT_FALSE(errorOf([&] { requireNumber(object, "b"); }).empty());
    // A required member that is null is reported as missing, not as having the wrong type.
    EXPECT_EQ(errorOf([&] { requireNumber(object, "n"); }),
              "The data couldn't be read because the value at n is missing.");
}

TEST(JsonTest, TypedReadsRefuseCoercion) {
    Json object = parse(
        R"({"s": "text", "b": true, "i": 4, "f": 4.0, "half": 4.5, "n": null, "big": 1e30,
            "neg": -3, "huge": 18446744073709551615, "str4": "4", "arr": [], "obj": {}})");
    EXPECT_EQ(requireString(object, "s"), "text");
    EXPECT_TRUE(requireBool(object, "b"));
    EXPECT_EQ(requireInteger(object, "i"), 4);
    // 4.0 is accepted because it has no fraction; 4.5 is refused further down.
    EXPECT_EQ(requireInteger(object, "f"), 4);
    // The bounds are inclusive: -3 passes with a minimum of -3.
    EXPECT_EQ(requireInteger(object, "neg", -3, 0), -3);
    EXPECT_EQ(optionalString(object, "n"), std::nullopt);
    EXPECT_EQ(optionalString(object, "absent"), std::nullopt);
    EXPECT_EQ(optionalBool(object, "n"), std::nullopt);
    EXPECT_EQ(optionalInteger(object, "absent"), std::nullopt);
    EXPECT_TRUE(has(object, "s"));
    EXPECT_FALSE(has(object, "n"));
    EXPECT_FALSE(has(object, "absent"));
    // Asking a value that is not an object gives false rather than an error.
    EXPECT_FALSE(has(Json::array(), "s"));

    // Pairs a failing read with the end of its message; the shared beginning is added in the loop.
    struct Refusal {
        std::function<void()> call;
        std::string error;
    };
    const std::string prefix = "The data couldn't be read because the ";
    // The optional last string is the path of the container and is put before the key, as in
    // root.i. If the container is not an object, the message names the container instead, or "the
    // top level" when no path is given. A whole number outside the limits is "out of range", not
    // "not an integer": 1e30 fails that way, and so does 4 with limits 0 to 3.
    const std::vector<Refusal> refusals = {
        {[&] { requireString(object, "i", "root"); }, "value at root.i is not a string."},
        {[&] { requireString(object, "n"); }, "value at n is missing."},
        {[&] { requireString(object, "absent"); }, "value at absent is missing."},
        {[&] { requireBool(object, "i"); }, "value at i is not a boolean."},
        {[&] { requireBool(object, "s"); }, "value at s is not a boolean."},
        {[&] { optionalBool(object, "i"); }, "value at i is not a boolean."},
        {[&] { requireInteger(object, "half"); }, "value at half is not an integer."},
        {[&] { requireInteger(object, "str4"); }, "value at str4 is not an integer."},
        {[&] { requireInteger(object, "b"); }, "value at b is not an integer."},
        {[&] { optionalInteger(object, "arr"); }, "value at arr is not an integer."},
        {[&] { requireInteger(object, "big"); }, "number at big is out of range."},
        {[&] { requireInteger(object, "huge"); }, "number at huge is out of range."},
        {[&] { requireInteger(object, "i", 0, 3); }, "number at i is out of range."},
        {[&] { requireInteger(object, "neg", 0, 10); }, "number at neg is out of range."},
        {[&] { optionalString(object, "obj"); }, "value at obj is not a string."},
        {[&] { requireString(object["arr"], "x", "shares[2]"); },
         "value at shares[2] is not an object."},
        {[&] { requireObject(object["arr"]); }, "value at the top level is not an object."},
        {[&] { requireArray(object["obj"], "groups"); }, "value at groups is not an array."},
        {[&] { asString(Json(4), "list[0]"); }, "value at list[0] is not a string."},
        {[&] { requireMember(object, "n"); }, "value at n is missing."},
    };
    for (const auto& r : refusals) EXPECT_EQ(errorOf(r.call), prefix + r.error);
    EXPECT_EQ(asInteger(Json(-7), -10, 10), -7);
    EXPECT_TRUE(requireMember(object, "arr").is_array());
}

TEST(JsonTest, Paths) {
    // An empty parent adds no leading dot. Keys are joined with a dot and indexes with brackets,
    // so nested calls build the paths seen in the error texts.
    EXPECT_EQ(path("", "shares"), "shares");
    EXPECT_EQ(path("shares", 2), "shares[2]");
    EXPECT_EQ(path(path("shares", 2), "id"), "shares[2].id");
}

}  // namespace
}  // namespace drivlet::json
