// The Direct job: the cast description its fields give, the command file it
// saves, and the name of the cast description its output is directed from.
#include "direct/direct_job.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/cast_table.h"
#include "direct/director_commands.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::WorkingDirectory;

// A job with these files and the other fields at their defaults.
DirectJob files(const char* set, const char* cast, const char* skeleton = "",
                const char* motion = "") {
    DirectJob job;
    job.set = set;
    job.cast = cast;
    job.skeleton = skeleton;
    job.motion = motion;
    return job;
}

class DirectJobTest : public testing::RibRun {
  protected:
    const CastMember& member(int slot) {
        return castOf(ctx).casts.members[static_cast<std::size_t>(slot)];
    }
    // The cast numbers figure `number` drives, empty without the figure.
    std::vector<std::uint32_t> figureCasts(int number) {
        std::vector<std::uint32_t> casts;
        const Atom figure = castOf(ctx).figures.figures[static_cast<std::size_t>(number)];
        if (figure == 0) return casts;
        EXPECT_EQ(ctx.heap->name(figure), "\"fig_" + std::to_string(number) + "\"");
        for (ListCell c = ctx.heap->firstCell(figure, keys::kFigureCasts); c != 0;
             c = ctx.heap->nextCell(c)) {
            casts.push_back(ctx.heap->cellItem(c));
        }
        return casts;
    }
    bool worldIsLinkRoot() {
        AtomHeap& heap = *ctx.heap;
        return heap.assocget(heap.find("\"_World\""), keys::kLinkClass) ==
               heap.wellKnown().linkcrgroup;
    }
};

// Each case runs after the one before in the same context: the job's reset
// must drop the previous job's members, motion, figures and link root.
TEST_F(DirectJobTest, TransferFillsTheCastDescription) {
    struct Case {
        const char* what;
        DirectJob job;
        std::vector<std::string> names;  // members 1, 2, ...
        CastKind actorKind;              // of the last member
        std::string linkTarget;          // of the last member
        bool motion;                     // one entry, NOMAP, "walk.cmd"
        std::vector<std::uint32_t> figure1;
    };
    const Case cases[] = {
        {"set, cast, skeleton and motion",
         files("set.rib", "actor.rib", "walk.ri3", "walk.cmd"),
         {"set.rib", "actor.rib"},
         CastKind::LinkedRoot,
         "walk.ri3",
         true,
         {2}},
        {"set and cast only",
         files("set.rib", "actor.rib"),
         {"set.rib", "actor.rib"},
         CastKind::Plain,
         "",
         false,
         {}},
        {"trailing blanks and tabs dropped; a blank set is absent",
         files(" \t ", "my actor.rib \t", "walk.ri3\t", "walk.cmd "),
         {"my actor.rib"},
         CastKind::LinkedRoot,
         "walk.ri3",
         true,
         {1}},
        {"a motion without a skeleton is ignored",
         files("set.rib", "actor.rib", "", "walk.cmd"),
         {"set.rib", "actor.rib"},
         CastKind::Plain,
         "",
         false,
         {}},
        {"a skeleton without a cast is ignored",
         files("set.rib", "", "walk.ri3", "walk.cmd"),
         {"set.rib"},
         CastKind::Plain,
         "",
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transferDirectJob(ctx, c.job);
        const CastDescription& d = castOf(ctx);
        ASSERT_EQ(d.casts.memberCount(), static_cast<int>(c.names.size()));
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(member(static_cast<int>(i) + 1).name, c.names[i]);
        }
        const int last = d.casts.memberCount();
        for (int m = 1; m < last; ++m) EXPECT_EQ(member(m).kind, CastKind::Plain);
        EXPECT_EQ(member(last).kind, c.actorKind);
        EXPECT_EQ(member(last).linkTarget, c.linkTarget);
        const bool linked = c.actorKind == CastKind::LinkedRoot;
        EXPECT_EQ(worldIsLinkRoot(), linked);
        EXPECT_EQ(d.casts.linkedRoot, linked);
        if (c.motion) {
            ASSERT_EQ(d.motions.entries.size(), 1u);
            EXPECT_EQ(d.motions.entries[0].file, "walk.cmd");
            EXPECT_EQ(d.motions.entries[0].mark, MotionEntry::Mark::NoMap);
        } else {
            EXPECT_TRUE(d.motions.entries.empty());
        }
        EXPECT_EQ(figureCasts(1), c.figure1);
        EXPECT_EQ(d.figures.figures[2], 0u);
        EXPECT_FALSE(d.figures.cameraFromMotion);
    }
    EXPECT_TRUE(messages.empty());
}

// The saved command file, written here by hand from its format: CR LF, four
// blanks per indentation unit, the link block naming "_World", then reading it
// back as a command file gives the job's description again.
TEST_F(DirectJobTest, SavedCommandFile) {
    WorkingDirectory here(dir.path());
    DirectJob job = files("set.rib", "actor.rib", "walk.ri3", "walk.cmd");
    job.background = "sky.bmp  ";
    job.firstFrame = 3;
    job.lastFrame = 40;
    job.perFrame = true;
    transferDirectJob(ctx, job);
    ASSERT_TRUE(saveDirectJob(ctx, "take.ctl"));
    const std::string expected =
        "# Number of casts: 2\r\n"
        "cast\r\n"
        "    \"set.rib\" \"RIB\"\r\n"
        "    \"actor.rib\" \"RIB\"\r\n"
        "        [ \"link\" \"walk.ri3\" \"_World\" ]\r\n"
        "cmdfile\r\n"
        "    \"walk.cmd\" \"NOMAP\"\r\n"
        "fig2cast\r\n"
        "    1 [ 2 ]\r\n"
        "background \"sky.bmp\"\r\n"
        "frames 3 40\r\n"
        "fileperframe 1\r\n"
        "\r\n";
    EXPECT_EQ(readFile(dir.file("take.ctl")), expected);

    // The plain job: no link block, cmdfile or fig2cast; the default range.
    transferDirectJob(ctx, files("set.rib", "actor.rib"));
    ASSERT_TRUE(saveDirectJob(ctx, "take.ctl"));  // truncates
    EXPECT_EQ(readFile(dir.file("take.ctl")), crlf("# Number of casts: 2\n"
                                                   "cast\n"
                                                   "    \"set.rib\" \"RIB\"\n"
                                                   "    \"actor.rib\" \"RIB\"\n"
                                                   "frames 1 32767\n"
                                                   "fileperframe 0\n"
                                                   "\n"));

    // Read back by the command-file reader, the linked job's file gives the
    // same description.
    dir.write("linked.ctl", expected);
    globalReset(ctx);
    addDirectorCommands(ctx.commands);
    ASSERT_TRUE(readCommandFile(ctx, "linked.ctl"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    const CastDescription& d = castOf(ctx);
    EXPECT_EQ(d.casts.memberCount(), 2);
    EXPECT_EQ(member(2).kind, CastKind::LinkedRoot);
    EXPECT_EQ(member(2).linkTarget, "walk.ri3");
    EXPECT_TRUE(d.casts.linkedRoot);
    EXPECT_TRUE(worldIsLinkRoot());
    ASSERT_EQ(d.motions.entries.size(), 1u);
    EXPECT_EQ(d.motions.entries[0].mark, MotionEntry::Mark::NoMap);
    EXPECT_EQ(figureCasts(1), std::vector<std::uint32_t>{2});
    EXPECT_EQ(ctx.names.backgroundName, "sky.bmp");
    EXPECT_EQ(d.frames.firstFrame, 3);
    EXPECT_EQ(d.frames.lastFrame, 40);
    EXPECT_TRUE(d.filePerFrame);

    EXPECT_FALSE(saveDirectJob(ctx, dir.file("no/such/dir/take.ctl")));
    EXPECT_EQ(messages.back(), "Cannot open " + dir.file("no/such/dir/take.ctl"));
}

// The cast description's name: only the file-name part loses its extension
// (from its first dot); directories keep their dots.
TEST(DirectJob, CastFileNameOfTheOutput) {
    const std::pair<const char*, const char*> cases[] = {
        {"take.ri4", "take.ctl"},
        {"sub.d/take", "sub.d/take.ctl"},
        {"sub.d/take.ri4", "sub.d/take.ctl"},
        {"noext", "noext.ctl"},
        {"take.v2.ri4", "take.ctl"},
        {"dir.x\\take", "dir.x\\take.ctl"},
        {"./take.RI4", "./take.ctl"},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(castFileNameFor(output), expected) << output;
}

}  // namespace
}  // namespace vorn
