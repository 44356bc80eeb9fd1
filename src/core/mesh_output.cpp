#include "core/mesh_output.h"

#include <cstdio>

#include "core/batch_context.h"
#include "core/number_format.h"

namespace vorn {
namespace {

// Appends "%f %f %f\n"-style lines without going through printf.
class LineBuilder {
public:
    void number(float v) {
        length_ += formatFixed6(buffer_ + length_, v);
        buffer_[length_++] = ' ';
    }
    void integer(std::int32_t v) {
        length_ += static_cast<std::size_t>(std::snprintf(buffer_ + length_, 16, "%d", v));
        buffer_[length_++] = ' ';
    }
    // Ends the line; `keepLastBlank` keeps the blank after the last value.
    void write(RibWriter& w, bool keepLastBlank) {
        if (!keepLastBlank && length_ > 0 && buffer_[length_ - 1] == ' ') --length_;
        buffer_[length_++] = '\n';
        w.writeText(std::string_view(buffer_, length_));
        length_ = 0;
    }
    // Writes what is collected without ending the line (long faces).
    void writePart(RibWriter& w) {
        w.writeText(std::string_view(buffer_, length_));
        length_ = 0;
    }
    bool full() const { return length_ > sizeof buffer_ - 80; }

private:
    char buffer_[1024];
    std::size_t length_ = 0;
};

class RibOutput : public ModeConsumer {
public:
    bool mesh(BatchContext& ctx, bool general, bool subdivision) override {
        PolygonStore& store = ctx.polygons;
        bool asSubdivision = subdivision;
        bool withNormals = ctx.flags.smoothrender && !subdivision;
        if (subdivision && ctx.flags.sdmesh2poly > 0) {
            for (int step = 0; step < ctx.flags.sdmesh2poly; ++step) {
                bool last = step + 1 == ctx.flags.sdmesh2poly;
                const char* failure = nullptr;
                if (!refineDooSabin(store, last && ctx.flags.subdividenpoly, failure)) {
                    ctx.log.append(failure != nullptr ? failure : "Too many edges");
                    return false;
                }
            }
            asSubdivision = false;
            general = false;
            withNormals = true;
            store.normalsGiven = false;
        }
        if (withNormals && !store.normalsGiven) computeNormals(store);
        writeMesh(ctx, general, asSubdivision, withNormals);
        return !ctx.writer.failed();
    }

private:
    static void writeMesh(BatchContext& ctx, bool general, bool subdivision, bool withNormals) {
        RibWriter& w = ctx.writer;
        const PolygonStore& store = ctx.polygons;
        const int level = ctx.indentLevel;
        LineBuilder line;
        auto at = [&](int depth, std::string_view text) {
            w.writeIndent(depth);
            w.writeText(text);
        };
        if (subdivision) {
            at(level, "SubdivisionMesh \"doo-sabin\" [\n");
        } else if (general) {
            at(level, "PointsGeneralPolygons [\n");
            for (std::size_t f = 0; f < store.faceCounts.size(); f += 10) {
                w.writeIndent(level + 1);
                std::size_t n = std::min<std::size_t>(10, store.faceCounts.size() - f);
                for (std::size_t k = 0; k < n; ++k) w.writeText("1 ");
                w.writeNewline();
            }
            at(level, "] [\n");
        } else {
            at(level, "PointsPolygons [\n");
        }
        for (std::size_t f = 0; f < store.faceCounts.size(); f += 10) {
            w.writeIndent(level + 1);
            std::size_t n = std::min<std::size_t>(10, store.faceCounts.size() - f);
            for (std::size_t k = 0; k < n; ++k) line.integer(store.faceCounts[f + k]);
            line.write(w, true);
        }
        at(level, "] [\n");
        std::size_t first = 0;
        for (std::int32_t count : store.faceCounts) {
            w.writeIndent(level + 1);
            for (std::int32_t k = 0; k < count; ++k) {
                line.integer(store.indices[first + static_cast<std::size_t>(k)]);
                if (line.full()) line.writePart(w);
            }
            line.write(w, true);
            first += static_cast<std::size_t>(count);
        }
        at(level, "] \"P\" [\n");
        for (const Vec3& v : store.vertices) {
            w.writeIndent(level + 1);
            line.number(v[0]);
            line.number(v[1]);
            line.number(v[2]);
            line.write(w, false);
        }
        if (withNormals) {
            at(level, "] \"N\" [\n");
            for (const Vec3& n : store.normals) {
                w.writeIndent(level + 1);
                line.number(n[0]);
                line.number(n[1]);
                line.number(n[2]);
                line.write(w, false);
            }
        }
        if (store.stGiven) {
            at(level, "] \"st\" [\n");
            for (const auto& t : store.st) {
                w.writeIndent(level + 1);
                line.number(t[0]);
                line.number(t[1]);
                line.write(w, false);
            }
        }
        at(level, "]\n");
    }
};

}  // namespace

std::unique_ptr<ModeConsumer> makeRibOutput() { return std::make_unique<RibOutput>(); }

bool emitMesh(BatchContext& ctx, bool general, bool subdivision) {
    bool ok = ctx.consumer().mesh(ctx, general, subdivision);
    ctx.polygons.reset();
    return ok;
}

}  // namespace vorn
