// Polygon, GeneralPolygon, PointsPolygons, PointsGeneralPolygons and
// SubdivisionMesh: copied through, or collected into the polygon store and
// handed to the mode's consumer as one mesh.
#include <cmath>
#include <vector>

#include "core/batch_context.h"
#include "core/rib/text_util.h"
#include "core/mesh_output.h"
#include "core/mesh_statements.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"

namespace vorn {
namespace {

// Collects when a rewrite flag needs the whole mesh and the statement is echoed, or when the
// output formats or the consumer's policy collect. smoothrender and sdmesh2poly count only for
// point meshes, and keepsPolygonsAsWritten always means copying through.
bool collects(const BatchContext& ctx, bool points) {
    if (ctx.policy.keepsPolygonsAsWritten) return false;
    const ConversionFlags& f = ctx.flags;
    bool rewrite = f.face2poly || f.subdividenpoly || (points && (f.smoothrender || f.sdmesh2poly > 0));
    if (rewrite && ctx.echo) return true;
    const OutputFormats& o = ctx.formats;
    if (o.collectsPolygons || (points && o.collectsPointMeshes)) return true;
    return ctx.policy.collectsPolygons;
}

// When no attribute name is set, a pair of quotes stands in its place in the report.
std::string_view attributeNameText(const BatchContext& ctx) {
    return ctx.currentAttributeName != 0 ? ctx.heap->name(ctx.currentAttributeName)
                                         : std::string_view("\"\"");
}

void reportBroken(BatchContext& ctx) {
    std::string_view name = attributeNameText(ctx);
    ctx.log.printf("PointsPolygons for %.*s are broken!", static_cast<int>(name.size()), name.data());
}

// A NaN or infinite value makes the statement broken.
bool allFinite(const std::vector<float>& values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Reads parameters until a token that is neither a string nor an array:
// "P", "N" and "st" are kept, other arrays and named values skipped. False
// when an array is broken.
bool readNamedArrays(BatchContext& ctx, MeshArrays& arrays) {
    // The flags tell which of the arrays this statement gave.
    arrays.hasPoints = arrays.hasNormals = arrays.hasSt = false;
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        if (t.is(TokenKind::OpenBracket)) {
            ctx.lexer.ungetToken();
            skipParameterValue(ctx.lexer);  // an unnamed array (subdivision tags)
            continue;
        }
        // Any other token ends the parameters and is pushed back for the next statement.
        if (!t.is(TokenKind::String)) {
            ctx.lexer.ungetToken();
            break;
        }
        // An inline declaration ("vertex point P") names the parameter with
        // its last word; the token's text lasts only until the next token.
        const std::string_view name = parameterName(t.text());
        const bool isP = name == "P", isN = name == "N", isSt = name == "st";
        if (isP) {
            if (!readFloatArray(ctx.lexer, arrays.points)) return false;
            arrays.hasPoints = true;
        } else if (isN) {
            if (!readFloatArray(ctx.lexer, arrays.normals)) return false;
            arrays.hasNormals = true;
        } else if (isSt) {
            if (!readFloatArray(ctx.lexer, arrays.st)) return false;
            arrays.hasSt = true;
        } else {
            skipParameterValue(ctx.lexer);
        }
    }
    return true;
}

MeshScratch& scratch(BatchContext& ctx) { return ctx.meshScratch; }

bool welds(const BatchContext& ctx) { return ctx.policy.welds; }

enum class ReadResult { Ok, Broken, Full };

// Reads one Polygon or GeneralPolygon statement's parameters and appends its
// face.
ReadResult readPolygon(BatchContext& ctx, bool general, bool& candidate) {
    MeshScratch& s = scratch(ctx);
    PolygonStore& store = ctx.polygons;
    std::size_t outer = 0;
    if (general) {
        // loops[0] is the outer loop's point count; only that many points become the face, and the
        // later loops' points are not added.
        if (!readIntArray(ctx.lexer, s.loops) || s.loops.empty() || s.loops[0] < 0) return ReadResult::Broken;
        outer = static_cast<std::size_t>(s.loops[0]);
    }
    if (!readNamedArrays(ctx, s.arrays) || !s.arrays.hasPoints) return ReadResult::Broken;
    const MeshArrays& a = s.arrays;
    if (a.points.size() % 3 != 0 || !allFinite(a.points)) return ReadResult::Broken;
    std::size_t count = general ? outer : a.points.size() / 3;
    // For example, loops [4 3] with 21 values give 7 points, of which the first 4 form the face;
    // fewer than 3 corners counts as broken.
    if (count < 3 || count * 3 > a.points.size()) return ReadResult::Broken;
    // Normals and st need an entry for each corner used, not for every point.
    if (a.hasNormals && (a.normals.size() < count * 3 || !allFinite(a.normals))) return ReadResult::Broken;
    if (a.hasSt && (a.st.size() < count * 2 || !allFinite(a.st))) return ReadResult::Broken;

    // Room is checked before any vertex is added, so this Full leaves the store as it was.
    if (store.faceCounts.size() >= store.capacities().faces ||
        store.indices.size() + count > store.indexCapacity()) {
        ctx.log.append("Too many faces");
        return ReadResult::Full;
    }
    const bool weld = welds(ctx);
    std::size_t first = store.indices.size();
    for (std::size_t i = 0; i < count; ++i) {
        float x = a.points[3 * i], y = a.points[3 * i + 1], z = a.points[3 * i + 2];
        // With welding, a corner shared by several Polygon statements becomes one vertex, and the
        // last statement's normal and st for it win.
        std::int32_t index = weld ? store.addVertexWelded(x, y, z) : store.addVertex(x, y, z);
        if (index < 0) {
            // Only this face's indices are taken back; on Full the caller resets the whole store.
            store.indices.resize(first);
            ctx.log.append("Too many points");
            return ReadResult::Full;
        }
        // Cannot fail, since the index room was checked above.
        store.addIndex(index);
        std::size_t v = static_cast<std::size_t>(index);
        if (a.hasNormals) store.normals[v] = {a.normals[3 * i], a.normals[3 * i + 1], a.normals[3 * i + 2]};
        if (a.hasSt) store.st[v] = {a.st[2 * i], a.st[2 * i + 1]};
    }
    store.addFace(static_cast<std::int32_t>(count));
    // Normals and st count as given once any statement in the run gives them.
    if (a.hasNormals) store.normalsGiven = true;
    if (a.hasSt) store.stGiven = true;
    // Merging comes before the split, and `candidate` carries across the run's statements.
    if (ctx.flags.merge2triangles) mergeLastTriangles(store, candidate);
    if (ctx.flags.subdividenpoly) {
        std::size_t face = store.faceCounts.size() - 1;
        // The last face's first index is taken after any merge, which may have changed that face.
        std::size_t start = store.indices.size() - static_cast<std::size_t>(store.faceCounts[face]);
        if (!triangulateFace(store, face, start)) {
            ctx.log.append("Too many faces");
            return ReadResult::Full;
        }
    }
    return ReadResult::Ok;
}

bool isGeneralKeyword(std::string_view keyword) {
    return keyword == "generalpolygon" || keyword == "gpolygon";
}

}  // namespace

// Reads a run of consecutive statements of the same kind, Polygon or GeneralPolygon, into one
// mesh, unless the grouping asks for one mesh per statement. Plain Polygon is copied through when
// the formats keep Polygon statements.
void polygonStatement(BatchContext& ctx, const StatementEntry& entry) {
    const bool general = isGeneralKeyword(entry.keyword);
    if (!collects(ctx, false) || (!general && ctx.formats.keepsPolygonStatements)) {
        writeKeyword(ctx, entry.rib);
        passParameters(ctx);
        return;
    }
    PolygonStore& store = ctx.polygons;
    store.reset();
    const MeshGrouping grouping = ctx.policy.grouping;
    const bool eachOwnMesh = grouping == MeshGrouping::EachStatement ||
                             (grouping == MeshGrouping::EachStatementUnlessFace2Poly && !ctx.flags.face2poly);
    bool candidate = false;
    for (;;) {
        ReadResult result = readPolygon(ctx, general, candidate);
        // A full table drops the whole run and sets stopRequested.
        if (result == ReadResult::Full) {
            store.reset();
            ctx.stopRequested = true;
            return;
        }
        // A broken statement is reported and its remaining parameters skipped, and the run goes
        // on.
        if (result == ReadResult::Broken) {
            reportBroken(ctx);
            skipParameters(ctx);
        } else {
            ++store.statements;
        }
        if (eachOwnMesh) break;
        // Looks ahead one token; anything but a statement of the same kind is pushed back and ends
        // the run.
        Token next = ctx.lexer.nextToken();
        if (!next) break;
        const StatementEntry* e = next.is(TokenKind::Word) ? findStatement(next.text()) : nullptr;
        bool sameKind = e != nullptr && e->handler == polygonStatement && isGeneralKeyword(e->keyword) == general;
        if (!sameKind) {
            ctx.lexer.ungetToken();
            break;
        }
    }
    // If every statement was broken, nothing is emitted.
    if (store.faceCounts.empty()) return store.reset();
    if (ctx.flags.align) alignFaces(store);
    if (!emitMesh(ctx, general, false)) ctx.stopRequested = true;
}

void pointsPolygonsStatement(BatchContext& ctx, const StatementEntry& entry) {
    const bool subdivision = entry.keyword == "subdivisionmesh";
    const bool pointsGeneral = entry.keyword == "pointsgeneralpolygons";
    if (!collects(ctx, true)) {
        writeKeyword(ctx, entry.rib);
        // When copied through, the scheme string is dropped and, when echoing, "doo-sabin" is
        // written in its place; a token that is not a string is left for the parameters.
        if (subdivision) {
            Token scheme = ctx.lexer.nextToken();
            if (scheme && !scheme.is(TokenKind::String)) ctx.lexer.ungetToken();
            if (ctx.echo) ctx.writer.writeText(" \"doo-sabin\"");
        }
        ctx.valuesPerLine = entry.valuesPerLine;
        passParameters(ctx);
        return;
    }
    MeshScratch& s = scratch(ctx);
    PolygonStore& store = ctx.polygons;
    store.reset();
    auto broken = [&] {
        reportBroken(ctx);
        skipParameters(ctx);
        store.reset();
    };
    // Every entry of the vertex counts then becomes its own face; the loop counts are not checked
    // against them.
    if (pointsGeneral && !readIntArray(ctx.lexer, s.loops)) return broken();
    if (subdivision) {
        Token scheme = ctx.lexer.nextToken();
        if (scheme && !scheme.is(TokenKind::String)) ctx.lexer.ungetToken();
    }
    if (!readIntArray(ctx.lexer, s.counts) || !readIntArray(ctx.lexer, s.indices)) return broken();
    if (!readNamedArrays(ctx, s.arrays) || !s.arrays.hasPoints) return broken();
    const MeshArrays& a = s.arrays;
    if (a.points.size() % 3 != 0 || !allFinite(a.points)) return broken();
    const std::size_t vertexCount = a.points.size() / 3;
    std::size_t total = 0;
    for (std::int32_t c : s.counts) {
        // Each face needs at least 3 corners, and the counts must add up to the index list: counts
        // [3 4] need 7 indices.
        if (c < 3) return broken();
        total += static_cast<std::size_t>(c);
    }
    if (total != s.indices.size()) return broken();
    for (std::int32_t i : s.indices) {
        // Each index must name one of the points.
        if (i < 0 || static_cast<std::size_t>(i) >= vertexCount) return broken();
    }
    // Here normals and st must match the points exactly. This is logged as a different error, the
    // parameters are already read, and no stop is asked.
    if ((a.hasNormals && (a.normals.size() != vertexCount * 3 || !allFinite(a.normals))) ||
        (a.hasSt && (a.st.size() != vertexCount * 2 || !allFinite(a.st)))) {
        ctx.log.printf("PointsPolygons are broken (%d)", 2);
        store.reset();
        return;
    }

    // Sizes after triangulation: a face of n corners gives n - 2 triangles of 3 indices, so a
    // pentagon needs 3 faces and 9 indices.
    const bool triangulate = ctx.flags.subdividenpoly && !subdivision;
    std::size_t faces = 0;
    std::size_t indexTotal = 0;
    for (std::int32_t c : s.counts) {
        std::size_t n = static_cast<std::size_t>(c);
        faces += triangulate ? n - 2 : 1;
        indexTotal += triangulate ? 3 * (n - 2) : n;
    }
    // The whole mesh is checked against the capacities before anything is added, so the appends
    // below cannot fail and no partial mesh is left.
    if (vertexCount > store.capacities().vertices) {
        ctx.log.append("Too many points");
        ctx.stopRequested = true;
        return store.reset();
    }
    if (faces > store.capacities().faces || indexTotal > store.indexCapacity()) {
        ctx.log.append("Too many faces");
        ctx.stopRequested = true;
        return store.reset();
    }
    // Added without welding, so the statement's indices stay valid as store indices.
    for (std::size_t v = 0; v < vertexCount; ++v) {
        store.addVertex(a.points[3 * v], a.points[3 * v + 1], a.points[3 * v + 2]);
        if (a.hasNormals) store.normals[v] = {a.normals[3 * v], a.normals[3 * v + 1], a.normals[3 * v + 2]};
        if (a.hasSt) store.st[v] = {a.st[2 * v], a.st[2 * v + 1]};
    }
    store.normalsGiven = a.hasNormals;
    store.stGiven = a.hasSt;
    bool general = pointsGeneral;
    std::size_t first = 0;
    for (std::int32_t c : s.counts) {
        const std::int32_t* corner = &s.indices[first];
        // A face of more than 3 corners becomes the fan (c0 ck ck+1).
        if (triangulate && c > 3) {
            for (std::int32_t k = 1; k + 1 < c; ++k) {
                store.addIndex(corner[0]);
                store.addIndex(corner[k]);
                store.addIndex(corner[k + 1]);
                store.addFace(3);
            }
        } else {
            for (std::int32_t k = 0; k < c; ++k) store.addIndex(corner[k]);
            store.addFace(c);
        }
        // A subdivision mesh with any face of 5 or more corners is handed on as general.
        if (subdivision && c >= 5) general = true;
        first += static_cast<std::size_t>(c);
    }
    // A triangulated mesh has only triangles, so it is never general.
    if (triangulate) general = false;
    ++store.statements;
    if (!emitMesh(ctx, general, subdivision)) ctx.stopRequested = true;
}

}  // namespace vorn
