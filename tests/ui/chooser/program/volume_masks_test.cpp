// Which volumes the chooser covers, when a cover comes off, and what it says of those that stay.

#include "ui/chooser/program/volume_masks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/chooser/program/volume_words.hpp"

namespace drivlet::chooser {
namespace {

using platform::MountedFileSystem;
using State = VolumeGate::State;

MountedFileSystem row(const std::string& path, const std::string& type, bool userSpace = false) {
    MountedFileSystem mount;
    mount.path = path;
    mount.type = type;
    mount.userSpace = userSpace;
    mount.identifier = "1:" + std::to_string(path.size());
    // No device named: each row is judged by its kind, whatever disks this machine has.
    return mount;
}

TEST(ChooserVolumeMasksTest, TheOutermostVolumesThatMayWaitAreCoveredAndNoneTheChooserRunsOn) {
    const std::vector<MountedFileSystem> rows = {
        row("/", "nfs"),
        row("/home", "ext4"),
        row("/home/ann/Shares/Media", "fuse.rclone", true),
        row("/home/ann/Shares/Media/Inner", "cifs"),
        row("/home/ann/Shares/Media/Local", "tmpfs"),
        row("/home/ann/Shares/Media Two", "smb3"),
        // A local disk mounted over a share that may wait: the disk shows there.
        row("/mnt/over", "sshfs", true),
        row("/mnt/over", "ext4"),
        // A share mounted over a local disk: the share shows there.
        row("/mnt/under", "ext4"),
        row("/mnt/under", "nfs4"),
        row("/opt/drivlet", "nfs"),
        row("/opt/drivlet/plugins", "nfs"),
        row("/proc", "proc"),
        row("/dev", "devtmpfs"),
        row("/sys/fs/cgroup", "cgroup2"),
        row("/tmp", "tmpfs"),
        row("/run/user/1000/doc", "fuse.portal", true),
    };
    const std::vector<MaskedVolume> masks = volumesToMask(rows, {"/opt/drivlet/bin"});
    const std::vector<MaskedVolume> expected = {
        {"/home/ann/Shares/Media", {"/home/ann/Shares/Media/Inner"}},
        {"/home/ann/Shares/Media Two", {}},
        {"/mnt/under", {}},
        // Under the kept folder's volume, a volume of its own is covered.
        {"/opt/drivlet/plugins", {}},
        {"/run/user/1000/doc", {}},
    };
    EXPECT_EQ(masks, expected);
}

TEST(ChooserVolumeMasksTest, ACoverComesOffOnceItsVolumeAndEveryVolumeInsideItAnswer) {
    VolumeGate gate({{"/s/a", {"/s/a/in", "/s/a/in2"}}, {"/s/b", {}}, {"/s/c", {}}});
    EXPECT_EQ(gate.questions(),
              (std::vector<std::string>{"/s/a", "/s/a/in", "/s/a/in2", "/s/b", "/s/c"}));
    for (const char* path : {"/s/a", "/s/a/in/x", "/s/b/y", "/s/c"})
        EXPECT_EQ(gate.stateOf(path), State::pending) << path;
    EXPECT_EQ(gate.stateOf("/s/ab"), State::clear);
    EXPECT_EQ(gate.stateOf("/s"), State::clear);

    EXPECT_FALSE(gate.answer("/s/a/in", true));
    EXPECT_FALSE(gate.answer("/s/a", true));
    EXPECT_EQ(gate.stateOf("/s/a/x"), State::pending);
    EXPECT_EQ(gate.answer("/s/a/in2", true), "/s/a");
    EXPECT_EQ(gate.stateOf("/s/a/in/x"), State::clear);
    EXPECT_FALSE(gate.answer("/s/a", true)) << "a cover comes off once";

    EXPECT_FALSE(gate.answer("/s/b", false));
    EXPECT_EQ(gate.stateOf("/s/b/y"), State::silent);
    EXPECT_FALSE(gate.answer("/s/b", true)) << "a volume that did not answer stays covered";
    EXPECT_FALSE(gate.answer("/elsewhere", true));

    // A volume that could not be covered (a request already waits in its top folder) is out of
    // every look from the start, whatever is said of it or of the volumes inside it later.
    VolumeGate uncovered({{"/s/d", {"/s/d/in"}}, {"/s/e", {}}});
    uncovered.couldNotCover("/s/d");
    for (const char* path : {"/s/d", "/s/d/in/x"})
        EXPECT_EQ(uncovered.stateOf(path), State::silent) << path;
    EXPECT_EQ(uncovered.stateOf("/s/e"), State::pending);
    EXPECT_FALSE(uncovered.answer("/s/d", true));
    EXPECT_FALSE(uncovered.answer("/s/d/in", true));
    EXPECT_EQ(uncovered.stateOf("/s/d/x"), State::silent);
    EXPECT_EQ(uncovered.silentMasks(), std::set<std::string>{"/s/d"});

    gate.noMoreAnswers();
    EXPECT_EQ(gate.stateOf("/s/c"), State::silent);
    EXPECT_EQ(gate.stateOf("/s/a"), State::clear);
    EXPECT_EQ(gate.silentMasks(), (std::set<std::string>{"/s/b", "/s/c"}));
}

TEST(ChooserVolumeMasksTest, TheWordsNameWhatDoesNotAnswerWhereItIsMet) {
    VolumeGate gate({{"/h/Shares/Stuck", {}},
                     {"/h/Shares/Also", {}},
                     {"/h/Shares/Late", {}},
                     {"/h/Other/Stuck", {}}});
    gate.answer("/h/Shares/Stuck", false);
    EXPECT_EQ(wordUnderList("/h/Shares", gate),
              "\u201cStuck\u201d does not answer, so it is not listed.");
    gate.answer("/h/Shares/Also", false);
    gate.answer("/h/Other/Stuck", true);
    const struct {
        std::string folder;
        std::string word;
    } cases[] = {
        {"/h/Shares",
         "\u201cAlso\u201d and \u201cStuck\u201d do not answer, so they are not listed."},
        {"/h/Shares/Stuck", "This folder does not answer, so nothing in it is listed."},
        {"/h/Shares/Late/x", "Waiting for this folder to answer\u2026"},
        {"/h/Other", ""},
        {"/h", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wordUnderList(c.folder, gate), c.word) << c.folder;

    EXPECT_EQ(whyNotChosen("/h/Shares/Stuck/In/Export.json", gate),
              "The folder \u201c/h/Shares/Stuck\u201d does not answer, so nothing in it can be "
              "chosen. Choose another folder.");
    EXPECT_EQ(whyNotChosen("/h/Shares/Late", gate),
              "The folder \u201c/h/Shares/Late\u201d has not answered yet. Try again in a moment.");
    EXPECT_FALSE(whyNotChosen("/h/Other/Stuck/Export.json", gate));
    EXPECT_FALSE(whyNotChosen("/h/Shares/Stuck2", gate));
}

}  // namespace
}  // namespace drivlet::chooser
