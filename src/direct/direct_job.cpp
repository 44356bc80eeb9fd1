/*
 * Turns a DirectJob into the context's cast description and then either saves that description or
 * directs it. transferDirectJob trims each field, adds cast members through addMember, and, when a
 * skeleton and a motion are given, adds a motion entry and a figure. saveDirectJob and
 * runDirectJob read the same description from the context, so transferDirectJob has to run before
 * either of them.
 */
#include "direct/direct_job.h"

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/cast_commands.h"
#include "direct/cast_file_writer.h"
#include "direct/frame_loop.h"

namespace vorn {

std::string_view withoutTrailingBlanks(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t");
    // With "take \t", end is 4 and the view is "take"; an all-blank text gives npos and so an
    // empty view. The view points into `text`, so the caller's string must outlive it.
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

namespace {

// Puts `member` in the next free slot; returns its cast number.
int addMember(CastTable& casts, CastMember member) {
    // The new member's number is the count before this add, so members are numbered in the order
    // they are added.
    const int number = casts.castCount;
    casts.members[static_cast<std::size_t>(number)] = std::move(member);
    ++casts.castCount;
    casts.castsDefined = true;
    return number;
}

}  // namespace

void transferDirectJob(BatchContext& ctx, const DirectJob& job) {
    globalReset(ctx);
    CastDescription& d = castOf(ctx);
    const std::string_view set = withoutTrailingBlanks(job.set);
    const std::string_view cast = withoutTrailingBlanks(job.cast);
    const std::string_view skeleton = withoutTrailingBlanks(job.skeleton);
    const std::string_view motion = withoutTrailingBlanks(job.motion);

    if (!set.empty()) {
        CastMember member;
        member.name = set;
        addMember(d.casts, std::move(member));
    }
    if (!cast.empty()) {
        CastMember member;
        member.name = cast;
        const bool linked = !skeleton.empty();
        // The link root is made before the member is added, so the member can refer to it.
        if (linked) {
            member.linkTarget = skeleton;
            member.kind = CastKind::LinkedRoot;
            d.casts.linkedRoot = true;
            makeLinkRoot(ctx, "\"_World\"");
        }
        // The number is kept so that figure 1 can be tied to this member.
        const int number = addMember(d.casts, std::move(member));
        if (linked && !motion.empty()) {
            MotionEntry entry;
            entry.file = motion;
            entry.mark = MotionEntry::Mark::NoMap;
            d.motions.entries.push_back(std::move(entry));
            addFigureCast(ctx, defineFigure(ctx, 1), number);
        }
    }
    ctx.names.backgroundName = withoutTrailingBlanks(job.background);
    d.frames.firstFrame = job.firstFrame;
    d.frames.lastFrame = job.lastFrame;
    d.filePerFrame = job.perFrame;
}

bool saveDirectJob(BatchContext& ctx, const std::string& name) {
    return writeCastFile(ctx, name);
}

std::string castFileNameFor(std::string_view outputName) {
    const std::size_t slash = outputName.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = outputName.find('.', nameStart);
    // With "out/take.v2.ri4", nameStart is 4 and the dot is at 8, giving "out/take.ctl". With
    // "a.b/take", no dot follows nameStart, so the whole path is kept: "a.b/take.ctl".
    return std::string(outputName.substr(0, dot)) + ".ctl";
}

bool runDirectJob(BatchContext& ctx, const std::string& outputName) {
    // The frame loop builds its output names from commandFile, so it has to be set before
    // runDirection.
    ctx.names.commandFile = castFileNameFor(outputName);
    ctx.log.append("Direction started");
    const bool ok = runDirection(ctx);
    ctx.log.append(ok ? "Direction complete" : "Direction failed");
    return ok;
}

}  // namespace vorn
