/*
 * Writes meshes and patches back as RIB text for the RIB-to-RIB consumer. A collected mesh may
 * first be refined by Doo-Sabin steps and given computed normals; writeMesh then prints the
 * counts, indices, points and optional normals and st from ctx.polygons. Patches are written as
 * PatchMesh or Patch statements. When tessellation is asked for, and for every NURBS surface, they
 * are instead tessellated into the same store and written as PointsPolygons. LineBuilder collects
 * numbers in a fixed buffer that each line, or each part of a long face, flushes to the writer.
 */
#include "core/mesh_output.h"

#include <charconv>
#include <cstdio>

#include "core/batch_context.h"
#include "core/rib/number_format.h"
#include "core/geometry/patch_tessellation.h"

namespace vorn {
namespace {

// Appends "%f %f %f\n"-style lines without going through printf.
class LineBuilder {
public:
    // Each value is followed by one blank, which write() later drops or keeps.
    void number(float v) {
        length_ += formatFixed6(buffer_ + length_, v);
        buffer_[length_++] = ' ';
    }
    void integer(std::int32_t v) {
        // to_chars is bounded to 16 characters, more than the 11 an int32 can need.
        auto result = std::to_chars(buffer_ + length_, buffer_ + length_ + 16, v);
        length_ = static_cast<std::size_t>(result.ptr - buffer_);
        buffer_[length_++] = ' ';
    }
    // Ends the line; `keepLastBlank` keeps the blank after the last value.
    void write(RibWriter& w, bool keepLastBlank) {
        // With keepLastBlank false, "1 2 3 " becomes "1 2 3" plus the newline; face lines keep the
        // blank.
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
    // True past 944 characters, leaving room for more values before the buffer's end.
    bool full() const { return length_ > sizeof buffer_ - 80; }

private:
    char buffer_[1024];
    std::size_t length_ = 0;
};

class RibOutput : public ModeConsumer {
public:
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.normalisesRib = true;
        p.reportsFrames = true;
        p.patches = PatchHandling::FromFlags;
        p.readsNurbs = true;
        return p;
    }

    // Refines a subdivision mesh sdmesh2poly times when asked, and only the last step
    // triangulates, with subdividenpoly. With 2 steps, the first only refines and the second
    // refines and splits. The result is written as plain polygons with computed normals.
    bool mesh(BatchContext& ctx, bool general, bool subdivision) override {
        PolygonStore& store = ctx.polygons;
        bool asSubdivision = subdivision;
        // smoothrender adds normals to polygon meshes only; an unrefined subdivision mesh is
        // written without them.
        bool withNormals = ctx.flags.smoothrender && !subdivision;
        if (subdivision && ctx.flags.sdmesh2poly > 0) {
            for (int step = 0; step < ctx.flags.sdmesh2poly; ++step) {
                bool last = step + 1 == ctx.flags.sdmesh2poly;
                const char* failure = nullptr;
                if (!refineDooSabin(store, last && ctx.flags.subdividenpoly, failure)) {
                    // A failure without a message is logged as "Too many edges".
                    ctx.log.append(failure != nullptr ? failure : "Too many edges");
                    return false;
                }
            }
            asSubdivision = false;
            general = false;
            withNormals = true;
            // Cleared so that computeNormals runs on the refined vertices.
            store.normalsGiven = false;
        }
        if (withNormals && !store.normalsGiven) computeNormals(store);
        writeMesh(ctx, general, asSubdivision, withNormals);
        return !ctx.writer.failed();
    }

    bool bicubicMesh(BatchContext& ctx, const BezierMesh& mesh) override {
        if (ctx.flags.tessellation) {
            return tessellated(ctx, [&](const PieceSink& sink) { tessellateBicubicMesh(mesh, sink); });
        }
        writeBezierMesh(ctx, mesh);
        return !ctx.writer.failed();
    }

    bool bilinearMesh(BatchContext& ctx, int nu, int nv, const std::vector<HPoint>& points) override {
        if (ctx.flags.tessellation) {
            return tessellated(ctx,
                               [&](const PieceSink& sink) { tessellateBilinearMesh(nu, nv, points, sink); });
        }
        RibWriter& w = ctx.writer;
        w.writeIndent(ctx.indentLevel);
        // "Pw" is used when some point's weight is not 1, and the weight is then written as a
        // fourth value.
        w.writef("PatchMesh \"bilinear\" %d \"nonperiodic\" %d \"nonperiodic\" %s [\n", nu, nv,
                 anyWeight(points) ? "\"Pw\"" : "\"P\"");
        writePoints(ctx, points.data(), points.size(), anyWeight(points));
        w.writeIndent(ctx.indentLevel);
        w.writeText("]\n");
        return !w.failed();
    }

    // NURBS surfaces are tessellated whatever the tessellation flag says.
    bool nurbsPatch(BatchContext& ctx, const BSplineSurface& surface) override {
        return tessellated(ctx, [&](const PieceSink& sink) { tessellateNurbs(surface, sink); });
    }

private:
    static bool anyWeight(const std::vector<HPoint>& points) {
        for (const HPoint& p : points) {
            if (p[3] != 1.0f) return true;
        }
        return false;
    }

    static void writePoints(BatchContext& ctx, const HPoint* points, std::size_t count, bool withW) {
        LineBuilder line;
        for (std::size_t i = 0; i < count; ++i) {
            ctx.writer.writeIndent(ctx.indentLevel + 1);
            line.number(points[i][0]);
            line.number(points[i][1]);
            line.number(points[i][2]);
            if (withW) line.number(points[i][3]);
            line.write(ctx.writer, false);
        }
    }

    // Bezier patches: one mesh, or with separatepatches one Patch each.
    static void writeBezierMesh(BatchContext& ctx, const BezierMesh& mesh) {
        RibWriter& w = ctx.writer;
        const int level = ctx.indentLevel;
        const bool withW = mesh.rational();
        const char* pointName = withW ? "\"Pw\"" : "\"P\"";
        // The basis is written once, tracked in the shading state, before the first Bezier mesh.
        if (!ctx.shading.bezierBasisWritten) {
            w.writeIndent(level);
            w.writeText("Basis \"bezier\" 3 \"bezier\" 3\n");
            ctx.shading.bezierBasisWritten = true;
        }
        if (!ctx.flags.separatepatches) {
            w.writeIndent(level);
            w.writef("PatchMesh \"bicubic\" %d \"nonperiodic\" %d \"nonperiodic\" %s [\n", mesh.nu,
                     mesh.nv, pointName);
            writePoints(ctx, mesh.points.data(), mesh.points.size(), withW);
            w.writeIndent(level);
            w.writeText("]\n");
            return;
        }
        HPoint patch[16];
        // Patches step by 3 and share a row and column. With nu = 7, patches start at columns 0
        // and 3; with nu = 8 the last column is left out, because 6 + 3 is not below 8.
        for (int pj = 0; pj + 3 < mesh.nv; pj += 3) {
            for (int pi = 0; pi + 3 < mesh.nu; pi += 3) {
                for (int j = 0; j < 4; ++j) {
                    for (int i = 0; i < 4; ++i) {
                        // Row j of the patch comes from mesh row pj + j, so patch holds 16 points
                        // row by row.
                        patch[j * 4 + i] = mesh.points[static_cast<std::size_t>((pj + j) * mesh.nu + pi + i)];
                    }
                }
                w.writeIndent(level);
                w.writef("Patch \"bicubic\" %s [\n", pointName);
                writePoints(ctx, patch, 16, withW);
                w.writeIndent(level);
                w.writeText("]\n");
            }
        }
    }

    // Tessellates a patch into the polygon store and writes it as one
    // PointsPolygons with its normals and texture coordinates.
    template <typename F>
    static bool tessellated(BatchContext& ctx, F&& tessellate) {
        // The store is emptied before and after, so a tessellated patch never joins a collected
        // mesh.
        PolygonStore& store = ctx.polygons;
        store.reset();
        bool full = false;
        tessellate([&](const RenderVertex* v, int count) {
            if (full) return;
            // Face and index room is checked before the piece's vertices go in. Once the store is
            // full, later pieces are ignored, nothing is written and the result is false.
            if (store.faceCounts.size() >= store.capacities().faces ||
                store.indices.size() + static_cast<std::size_t>(count) > store.indexCapacity()) {
                full = true;
                ctx.log.append("Too many faces");
                return;
            }
            for (int k = 0; k < count; ++k) {
                // Vertices are not welded: each piece gets its own, so normals and st of adjacent
                // pieces stay separate.
                std::int32_t index = store.addVertex(v[k].x, v[k].y, v[k].z);
                if (index < 0) {
                    full = true;
                    ctx.log.append("Too many points");
                    return;
                }
                store.normals[static_cast<std::size_t>(index)] = {v[k].nx, v[k].ny, v[k].nz};
                store.st[static_cast<std::size_t>(index)] = {v[k].s, v[k].t};
                store.addIndex(index);
            }
            store.addFace(count);
        });
        if (!full) {
            // Marked as given, so writeMesh writes normals and st as the tessellator produced
            // them.
            store.normalsGiven = true;
            store.stGiven = true;
            writeMesh(ctx, false, false, true);
        }
        store.reset();
        return !full && !ctx.writer.failed();
    }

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
            // A general mesh needs an nloops array first: each face is one loop, written as 1, ten
            // to a line.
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
        // Face counts go ten to a line, each line keeping its trailing blank.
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
                // A face too long for the buffer is flushed in parts onto the same line.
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
        // "N" follows only when normals were asked for, and "st" only when the store has them.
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

// Uses a fresh RibOutput whatever the current mode's consumer is, then empties the store even when
// writing failed.
bool writeRibMesh(BatchContext& ctx, bool general, bool subdivision) {
    RibOutput output;
    bool ok = output.mesh(ctx, general, subdivision);
    ctx.polygons.reset();
    return ok;
}

// Empties the store even when the consumer fails, so the next statement starts from an empty mesh.
bool emitMesh(BatchContext& ctx, bool general, bool subdivision) {
    bool ok = ctx.consumer().mesh(ctx, general, subdivision);
    ctx.polygons.reset();
    return ok;
}

}  // namespace vorn
