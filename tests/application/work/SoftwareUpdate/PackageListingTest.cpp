/*
 * Tests the tar-listing judge. parseLine turns one line of tar's verbose listing into a Member
 * with type, name, link target and size. Judge takes members through add, or raw listing bytes
 * through read, and finish gives an empty string for a package that may be unpacked and a refusal
 * text otherwise. The cases check what gets refused: names or links that leave the package,
 * members under links, devices, a missing VERSION or install.sh, names past the depth and length
 * limits, and unpacked size past the room. They also check that member order and how the bytes are
 * cut leave the verdict unchanged.
 */
#include "SoftwareUpdate/PackageListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using PackageListing::Member;

// The verdict on members listed in this order.
QString refusalOf(const QList<Member>& members)
{
    PackageListing::Judge judge;
    for (const Member& member : members)
        judge.add(member);
    // finish is the verdict: an empty string when every member was accepted, otherwise the text of
    // the refusal.
    return judge.finish();
}

// Taken by value, so the caller's list keeps its order. Judging both orders shows the verdict does
// not depend on which member tar lists first.
QList<Member> reversed(QList<Member> members)
{
    std::reverse(members.begin(), members.end());
    return members;
}

TEST(PackageListing, ReadsTarsVerboseLines)
{
    // Each row pairs one listing line with the member parseLine must give. The 3221225472 size
    // needs more than 32 bits. A device's "1,3" in the size column gives size 0. The last name's
    // quoted escapes (\", \\, \n and octal bytes) must come out as the raw bytes shown.
    const struct
    {
        const char* line;
        char type;
        const char* name;
        const char* link;
        qint64 size;
    } cases[] = {
        {"-rw-r--r-- 0/0               6 2026-12-10 18:31 \"VERSION\"", '-', "VERSION", "", 6},
        {"-rw-r--r-- 0/0      3221225472 2026-12-10 18:31 \"zeros\"", '-', "zeros", "", 3LL << 30},
        {"drwxr-xr-x 0/0               0 2026-12-10 18:31 \"./lib/\"", 'd', "./lib/", "", 0},
        {"lrwxrwxrwx 0/0               0 2026-12-10 18:31 \"out\" -> \"/etc/passwd\"", 'l', "out", "/etc/passwd", 0},
        {"hrw-r--r-- 0/0               0 2026-12-10 18:31 \"a b\" link to \"c -> d\"", 'h', "a b", "c -> d", 0},
        {"crw-r--r-- 0/0             1,3 2026-12-10 18:31 \"null\"", 'c', "null", "", 0},
        {"-rw-r--r-- 0/0               2 2026-12-10 18:31 \"q \\\"x\\\" \\\\ \\n\\303\\251\"", '-',
         "q \"x\" \\ \n\xc3\xa9", "", 2},
    };
    for (const auto& c : cases) {
        Member member;
        // ASSERT rather than EXPECT, since the checks after it read a member that was never
        // filled.
        ASSERT_TRUE(PackageListing::parseLine(c.line, member)) << c.line;
        EXPECT_EQ(member.type, c.type) << c.line;
        EXPECT_EQ(member.name, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(member.linkTarget, QString::fromUtf8(c.link)) << c.line;
        EXPECT_EQ(member.size, c.size) << c.line;
    }
}

TEST(PackageListing, RefusesLinesNotOfTarsForm)
{
    // Each line breaks tar's form in one way: an unquoted or unterminated name, a size past qint64
    // or below zero, missing fields, an arrow on a plain file, a link with no arrow, or text after
    // the target.
    for (const char* line : {"-rw-r--r-- 0/0 6 2026-12-10 18:31 VERSION", "-rw-r--r-- 0/0 6 \"VERSION",
                             "-rw-r--r-- 0/0 99999999999999999999 2026-12-10 18:31 \"VERSION\"",
                             "-rw-r--r-- 0/0 -6 2026-12-10 18:31 \"VERSION\"", "-rw-r--r-- \"VERSION\"",
                             "-rw-r--r-- 0/0 6 \"VERSION\" -> \"x\"", "lrwxrwxrwx 0/0 0 \"out\"",
                             "lrwxrwxrwx 0/0 0 \"out\" -> \"x\" trailing"}) {
        Member member;
        EXPECT_FALSE(PackageListing::parseLine(line, member)) << line;
        PackageListing::Judge judge;
        // The same line fed to a Judge must be refused too. The newline completes the line, so
        // read judges it at once instead of waiting for more bytes.
        EXPECT_FALSE(judge.read(QByteArray(line) + '\n')) << line;
        EXPECT_TRUE(judge.finish().startsWith("unreadable listing line")) << line;
    }
}

TEST(PackageListing, WhatMayBeUnpacked)
{
    // The smallest accepted package: the top folder, VERSION (a leading "./" still counts as top
    // level) and install.sh.
    const QList<Member> sound = {{'d', "./", ""}, {'-', "./VERSION", ""}, {'-', "install.sh", ""}};
    const struct
    {
        const char* name;
        QList<Member> extra;  // beside the sound members
        bool refused;
    } cases[] = {
        {"sound", {}, false},
        {"files and folders", {{'d', "lib/", ""}, {'-', "lib/a.so", ""}}, false},
        {"a link inside", {{'l', "lib/current", "../VERSION"}, {'l', "here", "."}}, false},
        {"a hard link inside", {{'h', "copy", "install.sh"}}, false},
        {"absolute", {{'-', "/etc/x", ""}}, true},
        {"parent", {{'-', "../x", ""}}, true},
        {"parent inside a name", {{'-', "lib/../../x", ""}}, true},
        {"a link to an absolute path", {{'l', "out", "/etc"}}, true},
        {"a link leading up and out", {{'l', "lib/out", "../../etc"}}, true},
        {"an empty link", {{'l', "nowhere", ""}}, true},
        {"a member under a link", {{'l', "lib", "data"}, {'d', "data/", ""}, {'-', "lib/x", ""}}, true},
        {"a hard link out", {{'h', "copy", "../etc/passwd"}}, true},
        {"a hard link through a link", {{'l', "l", "data"}, {'h', "copy", "l/x"}}, true},
        {"a link up through a link", {{'l', "y", "."}, {'l', "x", "y/.."}}, true},
        {"a link up through a link, deeper", {{'l', "lib/y", "."}, {'l', "lib/x", "./y//../.."}}, true},
        {"a link to a link", {{'l', "y", "lib"}, {'l', "x", "y"}, {'d', "lib/", ""}}, false},
        {"a character device", {{'c', "null", ""}}, true},
        {"a block device", {{'b', "disk", ""}}, true},
        {"a pipe", {{'p', "fifo", ""}}, true},
        {"install.sh also a link", {{'l', "install.sh", "VERSION"}}, true},
    };
    for (const auto& c : cases) {
        // The order in which tar lists them does not matter.
        EXPECT_EQ(!refusalOf(sound + c.extra).isEmpty(), c.refused) << c.name;
        // Link targets resolve from the link's own folder. "lib/current" to "../VERSION" stays
        // inside, while "lib/out" to "../../etc" leaves. "x" to "y/.." is refused because y is
        // itself a link, even though the text alone would stay inside.
        EXPECT_EQ(!refusalOf(reversed(sound + c.extra)).isEmpty(), c.refused) << c.name << ", reversed";
    }
    // Both VERSION and install.sh must be plain top-level members. VERSION as a folder, or only
    // under sub/, is refused.
    EXPECT_FALSE(refusalOf({{'-', "VERSION", ""}}).isEmpty());
    EXPECT_FALSE(refusalOf({{'-', "install.sh", ""}}).isEmpty());
    EXPECT_FALSE(refusalOf({{'-', "install.sh", ""}, {'d', "VERSION/", ""}}).isEmpty());
    EXPECT_FALSE(refusalOf({{'-', "install.sh", ""}, {'-', "sub/VERSION", ""}}).isEmpty());
}

// Names and link targets past the limits are refused, and judging one costs
// no more than its length: a name is never cut into all its folders.
TEST(PackageListing, NamesWithinTheLimits)
{
    using PackageListing::kMaxDepth;
    using PackageListing::kMaxNameBytes;
    // kMaxDepth - 1 folders plus the file make kMaxDepth parts, the most allowed. A folder name of
    // kMaxDepth levels with its trailing slash is still accepted.
    const QString deepest = QString("d/").repeated(kMaxDepth - 1) + "f";
    const QString tooDeep = QString("d/").repeated(kMaxDepth) + "f";
    // "lib/" plus kMaxNameBytes - 4 x's is exactly kMaxNameBytes bytes. The UTF-8 case has as many
    // characters as this one, but é takes two bytes, so bytes are what is counted.
    const QString longest = "lib/" + QString(kMaxNameBytes - 4, 'x');
    const QString tooLong = longest + "x";
    const struct
    {
        const char* name;
        Member member;
        bool refused;
    } cases[] = {
        {"as deep as may be", {'-', deepest, ""}, false},
        {"a folder as deep as may be", {'d', QString("d/").repeated(kMaxDepth), ""}, false},
        {"a level deeper", {'-', tooDeep, ""}, true},
        {"as long as may be", {'-', longest, ""}, false},
        {"a byte longer", {'-', tooLong, ""}, true},
        {"a byte longer in UTF-8", {'-', "lib/\u00e9" + QString(kMaxNameBytes - 5, 'x'), ""}, true},
        {"a link's target too deep", {'l', "lib/l", QString("./").repeated(kMaxDepth) + "x"}, true},
        {"a hard link's target too long", {'h', "copy", tooLong}, true},
        {"60000 levels", {'-', QString("a/").repeated(60000), ""}, true},
    };
    for (const auto& c : cases) {
        // VERSION and install.sh are always present, so only the case's member decides the
        // verdict.
        EXPECT_EQ(!refusalOf({{'-', "VERSION", ""}, {'-', "install.sh", ""}, c.member}).isEmpty(), c.refused)
            << c.name;
    }
}

// A refusal names the member as it is, "%" signs and all.
TEST(PackageListing, ARefusalNamesTheMemberAsItIs)
{
    // The "%1" and "%2" must survive into the refusal. If the name were taken as a format string,
    // they would be replaced and the prefix check would fail.
    const QString deep = "a%1b%2/" + QString("d/").repeated(PackageListing::kMaxDepth) + "f";
    const QString refusal = refusalOf({{'-', "VERSION", ""}, {'-', "install.sh", ""}, {'-', deep, ""}});
    EXPECT_TRUE(refusal.startsWith("a%1b%2/d/d/")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString(" leads more than %1 folders deep").arg(PackageListing::kMaxDepth)))
        << refusal.toStdString();
}

// What the members take unpacked: each its size in whole blocks, at least
// one; the package is refused once the total passes the room.
TEST(PackageListing, WhatTheMembersTakeMustFitTheRoom)
{
    using PackageListing::kBlockBytes;
    // Sizes 6 and 9 take one block each. In the first case four members fill the four blocks of
    // room. Adding "e" of size 0 still costs a block, making five, so it is refused. Likewise
    // kBlockBytes + 1 bytes takes two blocks, giving 2 + 2 > 3. Two qint64 maxima must be refused
    // even though their sum overflows.
    const QList<Member> required = {{'-', "VERSION", "", 6}, {'-', "install.sh", "", 9}};  // two blocks
    const struct
    {
        const char* name;
        qint64 room;
        QList<Member> extra;
        bool refused;
    } cases[] = {
        {"a block each", 4 * kBlockBytes, {{'d', "lib/", ""}, {'l', "l", "VERSION"}}, false},
        {"a block more than the room", 4 * kBlockBytes, {{'d', "lib/", ""}, {'l', "l", "VERSION"}, {'-', "e", ""}},
         true},
        {"a whole block", 3 * kBlockBytes, {{'-', "f", "", kBlockBytes}}, false},
        {"a byte into the next block", 3 * kBlockBytes, {{'-', "f", "", kBlockBytes + 1}}, true},
        {"3 GiB of zeros, no room for them", 100LL << 20, {{'-', "zeros", "", 3LL << 30}}, true},
        {"3 GiB of zeros, no limit", PackageListing::kUnlimited, {{'-', "zeros", "", 3LL << 30}}, false},
        {"sizes past any number", std::numeric_limits<qint64>::max() - 1,
         {{'-', "a", "", std::numeric_limits<qint64>::max()}, {'-', "b", "", std::numeric_limits<qint64>::max()}},
         true},
    };
    for (const auto& c : cases) {
        PackageListing::Judge judge(c.room);
        for (const Member& member : required + c.extra)
            judge.add(member);
        EXPECT_EQ(!judge.finish().isEmpty(), c.refused) << c.name;
    }
}

// A package whose first member alone passes the room is refused at that
// member's line: tar need not go on through the rest.
TEST(PackageListing, ABombIsRefusedAtItsFirstLine)
{
    // Room of 100 MiB against a single member of 3 GiB.
    PackageListing::Judge judge(100LL << 20);
    EXPECT_FALSE(judge.read("-rw-r--r-- 0/0 3221225472 2026-12-10 18:31 \"zeros\"\n"));
    EXPECT_TRUE(judge.refusal().contains("room")) << judge.refusal().toStdString();
    // The running total already holds the member's 3 GiB when read refuses.
    EXPECT_EQ(judge.unpackedBytes(), 3LL << 30);
}

// tar's listing as it comes: the verdict is the same however its pieces are
// cut, and a line too long for any name within the limits is refused before
// its end has come.
TEST(PackageListing, TheListingIsJudgedPieceByPiece)
{
    // "lib" is a link to "data", so the last member "lib/x" lies under a link, and every refusal
    // must name it.
    const QByteArray listing = "-rw-r--r-- 0/0 6 2026-12-10 18:31 \"VERSION\"\n"
                               "lrwxrwxrwx 0/0 0 2026-12-10 18:31 \"lib\" -> \"data\"\n"
                               "-rwxr-xr-x 0/0 9 2026-12-10 18:31 \"install.sh\"\n"
                               "-rw-r--r-- 0/0 1 2026-12-10 18:31 \"lib/x\"\n";
    // Piece sizes 1, 8, 15 and so on up to the listing's length. Each splits lines, and sometimes
    // escapes, at different places.
    for (int cut = 1; cut < listing.size(); cut += 7) {
        PackageListing::Judge judge;
        for (int at = 0; at < listing.size(); at += cut)
            judge.read(listing.mid(at, cut));
        EXPECT_TRUE(judge.finish().contains("lib/x")) << cut;
    }
    PackageListing::Judge sound;
    // Without the last line and with lib pointing to ".", the same listing is acceptable: read
    // returns true and finish is empty.
    EXPECT_TRUE(sound.read(listing.left(listing.lastIndexOf("-rw-r--r--")).replace("\"lib\" -> \"data\"", "\"lib\" -> \".\"")));
    EXPECT_EQ(sound.finish(), "");

    PackageListing::Judge endless;
    // An open quote with no end: the name keeps coming without a newline.
    EXPECT_TRUE(endless.read("-rw-r--r-- 0/0 6 2026-12-10 18:31 \""));
    // More bytes than any name within the limits could take, so read refuses here, before the line
    // ends.
    EXPECT_FALSE(endless.read(QByteArray(8 * PackageListing::kMaxNameBytes + 1024, 'a')));
    EXPECT_TRUE(endless.refusal().contains("longer than")) << endless.refusal().toStdString();
}

}  // namespace
