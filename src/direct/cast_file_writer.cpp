/*
 * Writes the cast description back as command-file text through a RibWriter on a StreamFile. The
 * output runs in this order: the cast members from slot 1, the cmdfile entries, the fig2cast lists
 * read from each figure atom's kFigureCasts list on ctx.heap, then the background, frames and
 * fileperframe. writeMember derives each member's format word and block from its kind and fields,
 * mirroring what castCommand accepts. The result is false if the file cannot be opened, any write
 * failed, or closing fails.
 */
#include "direct/cast_file_writer.h"

#include "core/batch_context.h"
#include "direct/cast_table.h"
#include "platform/stream_file.h"

namespace vorn {
namespace {

constexpr const char* kUnit = "    ";  // one indentation unit

// The metaball flag covers the whole table. With a metaball present, the member is written as MTB
// with a link block, and any root other than LF is written as "...".
void writeMember(RibWriter& w, const CastMember& m, bool metaballs) {
    const char* target = m.linkTarget.c_str();
    if (metaballs) {
        w.writef(" \"MTB\"\n%s%s[ \"link\" \"%s\" \"%s\"", kUnit, kUnit, target,
                 m.kind == CastKind::LinkedLF ? "LF" : "...");
        if (!m.animFile.empty()) w.writef("\n%s%s\"anim\" \"%s\"", kUnit, kUnit, m.animFile.c_str());
        w.writeText(" ]\n");
        return;
    }
    // A MAP file takes precedence over the kind, so the member gets only the MAP block.
    if (!m.mapFile.empty()) {
        w.writef(" \"RIB\"\n%s%s[ \"MAP\" \"%s\" ]\n", kUnit, kUnit, m.mapFile.c_str());
        return;
    }
    // A particle member with a link target gets a link block under "_World"; otherwise it has no
    // block at all.
    const bool linkedParticles = m.kind == CastKind::Particles && !m.linkTarget.empty();
    switch (m.kind) {
        case CastKind::Plain: w.writeText(" \"RIB\"\n"); return;
        case CastKind::Animated: w.writeText(" \"animRIB\"\n"); return;
        case CastKind::Procedural: w.writeText(" \"procRIB\"\n"); return;
        case CastKind::LinkedLF:
            w.writef(" \"RIB\"\n%s%s[ \"link\" \"%s\" \"LF\"", kUnit, kUnit, target);
            break;
        case CastKind::LinkedRoot:
            w.writef(" \"RIB\"\n%s%s[ \"link\" \"%s\" \"_World\"", kUnit, kUnit, target);
            break;
        case CastKind::Particles:
            if (linkedParticles) {
                w.writef(" \"pclsRIB\"\n%s%s[ \"link\" \"%s\" \"_World\"", kUnit, kUnit, target);
            } else {
                w.writeText(" \"pclsRIB\"");
            }
            break;
    }
    if (!m.animFile.empty()) w.writef("\n%s%s\"anim\" \"%s\"", kUnit, kUnit, m.animFile.c_str());
    // Particle members end with "..." where their parameters would go, and a linked one closes its
    // block before it.
    if (m.kind != CastKind::Particles) {
        w.writeText(" ]\n");
    } else {
        w.writeText(linkedParticles ? " ] ...\n" : " ...\n");
    }
}

}  // namespace

bool writeCastFile(BatchContext& ctx, const std::string& name) {
    const CastDescription& d = castOf(ctx);
    StreamFile file(&ctx.log);
    file.setDirection(StreamFile::Direction::Write);
    if (!file.setName(name) || !file.open()) {
        ctx.log.printf("Cannot open %s", name.c_str());
        return false;
    }
    RibWriter w;
    w.setOutput(&file);
    const CastTable& casts = d.casts;
    // The header gives castCount minus one. The "cast" keyword is written only before the first
    // member, so an empty table writes just the header.
    w.writef("# Number of casts: %d\n", casts.memberCount());
    for (int i = 1; i < casts.castCount; ++i) {
        const CastMember& m = casts.members[static_cast<std::size_t>(i)];
        w.writef(i == 1 ? "cast\n%s\"%s\"" : "%s\"%s\"", kUnit, m.name.c_str());
        writeMember(w, m, casts.hasMetaball());
    }
    if (!d.motions.entries.empty()) {
        w.writeText("cmdfile\n");
        for (const MotionEntry& e : d.motions.entries) {
            switch (e.mark) {
                case MotionEntry::Mark::NoMap:
                    w.writef("%s\"%s\" \"NOMAP\"\n", kUnit, e.file.c_str());
                    break;
                case MotionEntry::Mark::Particles:
                    w.writef("%s\"%s\" \"particles\"\n", kUnit, e.file.c_str());
                    break;
                case MotionEntry::Mark::Map:
                    w.writef("%s\"%s\" \"%s\"\n", kUnit, e.file.c_str(), e.mapFile.c_str());
                    break;
            }
        }
    }
    const FigureMap& figures = d.figures;
    // fig2cast is written only when slot 1 is set, and the lists stop at the first empty slot.
    // Slot 0 is never written, because a cast 0 entry in a list fills it again when the file is
    // read.
    if (figures.figures[1] != 0) {
        AtomHeap& heap = *ctx.heap;
        w.writeText("fig2cast\n");
        for (int f = 1; f < FigureMap::kSlots && figures.figures[static_cast<std::size_t>(f)] != 0;
             ++f) {
            const Atom figure = figures.figures[static_cast<std::size_t>(f)];
            w.writef("%s%d [ ", kUnit, f);
            for (ListCell cell = heap.firstCell(figure, keys::kFigureCasts); cell != 0;
                 cell = heap.nextCell(cell)) {
                w.writef("%d ", static_cast<int>(heap.cellItem(cell)));
            }
            w.writeText("]\n");
        }
    }
    if (!ctx.names.backgroundName.empty()) {
        w.writef("background \"%s\"\n", ctx.names.backgroundName.c_str());
    }
    w.writef("frames %d %d\n", d.frames.firstFrame, d.frames.lastFrame);
    w.writef("fileperframe %d\n", d.filePerFrame ? 1 : 0);
    w.writeNewline();
    // The writer's failure state is read before closing, so a write error and a close error both
    // give false.
    const bool ok = !w.failed();
    return file.close() && ok;
}

}  // namespace vorn
