// Basis, Patch, PatchMesh and NuPatch: read the patch geometry and route it
// by the job: written back as RIB, converted to Bezier patches, or handed to
// the tessellating and writing consumers.
#include <cmath>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/rib/text_util.h"
#include "core/rib/number_format.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"

namespace vorn {
namespace {

// The consumer says what happens to patches, or leaves it to the conversion
// flags.
bool splitsPatches(const BatchContext& ctx) {
    // Under FromFlags, either nurbs2bezier or separatepatches asks for a split. Of the other
    // values only Split splits, so Tessellated and AsWritten never do.
    const PatchHandling p = ctx.policy.patches;
    if (p == PatchHandling::FromFlags) return ctx.flags.nurbs2bezier || ctx.flags.separatepatches;
    return p == PatchHandling::Split;
}

bool tessellatesPatches(const BatchContext& ctx) {
    const PatchHandling p = ctx.policy.patches;
    // Under FromFlags only the tessellation flag decides; otherwise only Tessellated tessellates.
    if (p == PatchHandling::FromFlags) return ctx.flags.tessellation;
    return p == PatchHandling::Tessellated;
}

bool readOneInt(BatchContext& ctx, int& value) {
    // A token that does not read as an integer is pushed back, so the caller, or the parameter
    // skipping after a report, reads it again. At the end of input nothing is pushed back.
    Token t = ctx.lexer.nextToken();
    if (t.is(TokenKind::Word) && isParameterToken(t) && scanInt(t.text(), value)) return true;
    if (t) ctx.lexer.ungetToken();
    return false;
}

bool readOneFloat(BatchContext& ctx, float& value) {
    // Same pushback rule as readOneInt; NuPatch uses it to read the range values it discards.
    Token t = ctx.lexer.nextToken();
    if (t.is(TokenKind::Word) && isParameterToken(t) && scanFloat(t.text(), value)) return true;
    if (t) ctx.lexer.ungetToken();
    return false;
}

// Reads the named parameters; the points come from "P" (w = 1) or "Pw".
enum class Points { Found, Missing, UnknownType, Broken };

Points readPoints(BatchContext& ctx, std::vector<float>& values, bool& hasW) {
    // Reads name/value pairs until a non-string token, which is pushed back. Found wins over
    // UnknownType: "Pz" alone gives UnknownType, but a "P" or "Pw" before or after it gives Found.
    // If both "P" and "Pw" appear, the later array and its hasW win. An unreadable array returns
    // Broken at once.
    Points result = Points::Missing;
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        if (!t.is(TokenKind::String)) {
            ctx.lexer.ungetToken();
            break;
        }
        // An inline declaration ("vertex hpoint Pw") names the parameter
        // with its last word.
        std::string_view name = t.text();
        // Strips the quotes, then keeps only the text after the last blank, so "vertex hpoint Pw"
        // is matched as Pw.
        if (name.size() >= 2) name = name.substr(1, name.size() - 2);
        if (std::size_t blank = name.rfind(' '); blank != std::string_view::npos) {
            name.remove_prefix(blank + 1);
        }
        // The token's text lasts only until the next token is read.
        const bool isP = name == "P";
        const bool isPw = name == "Pw";
        const bool isPz = name == "Pz";
        if (isP || isPw) {
            hasW = isPw;
            if (!readFloatArray(ctx.lexer, values)) return Points::Broken;
            result = Points::Found;
        } else if (isPz) {
            skipParameterValue(ctx.lexer);
            if (result == Points::Missing) result = Points::UnknownType;
        } else {
            skipParameterValue(ctx.lexer);
        }
    }
    return result;
}

std::vector<HPoint> toPoints(const std::vector<float>& values, bool hasW) {
    // Groups the floats by three (P, with w set to 1) or by four (Pw). Leftover floats are
    // dropped, so 7 floats with stride 3 give 2 points.
    std::vector<HPoint> points;
    std::size_t stride = hasW ? 4 : 3;
    points.reserve(values.size() / stride);
    for (std::size_t i = 0; i + stride <= values.size(); i += stride) {
        points.push_back({values[i], values[i + 1], values[i + 2], hasW ? values[i + 3] : 1.0f});
    }
    return points;
}

bool allFinite(const std::vector<float>& values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// A piecewise Bezier direction as a B-spline: clamped knots whose interior
// values repeat three times.
std::vector<float> bezierKnots(int n) {
    // Expects n = 3k + 1, which the callers check. For n = 7 there are two segments and the knots
    // are 0 0 0 0 1 1 1 2 2 2 2, which is n + 4 knots for order 4.
    std::vector<float> knots;
    int segments = (n - 1) / 3;
    for (int i = 0; i < 4; ++i) knots.push_back(0);
    for (int s = 1; s < segments; ++s) {
        for (int i = 0; i < 3; ++i) knots.push_back(static_cast<float>(s));
    }
    for (int i = 0; i < 4; ++i) knots.push_back(static_cast<float>(segments));
    return knots;
}

// Repeats the first `extra` columns (rows) at the end of a periodic direction.
std::vector<HPoint> wrapPoints(const std::vector<HPoint>& points, int nu, int nv, int extraU,
                               int extraV) {
    // Points are stored with u varying fastest, and indices wrap modulo nu and nv. So nu = 3 with
    // extraU = 1 gives columns 0 1 2 0 in every row.
    int nu2 = nu + extraU;
    int nv2 = nv + extraV;
    std::vector<HPoint> out;
    out.reserve(static_cast<std::size_t>(nu2) * static_cast<std::size_t>(nv2));
    for (int j = 0; j < nv2; ++j) {
        for (int i = 0; i < nu2; ++i) {
            out.push_back(points[static_cast<std::size_t>((j % nv) * nu + (i % nu))]);
        }
    }
    return out;
}

void reportPatch(BatchContext& ctx, const char* message) {
    // Logs the message, then skips the statement's remaining parameters.
    ctx.log.append(message);
    skipParameters(ctx);
}

// Reads a Patch or PatchMesh after its keyword; `mesh` for PatchMesh.
void patchMeshStatement(BatchContext& ctx, const StatementEntry& entry, bool mesh) {
    // A type token that is not a string is pushed back; a string naming any other type is consumed
    // before the report.
    Token typeToken = ctx.lexer.nextToken();
    std::string type(typeToken.text());
    if (!typeToken.is(TokenKind::String) || (type != "\"bicubic\"" && type != "\"bilinear\"")) {
        if (typeToken && !typeToken.is(TokenKind::String)) ctx.lexer.ungetToken();
        return reportPatch(ctx, "PatchMesh type unknown");
    }
    const bool bicubic = type == "\"bicubic\"";
    // Patch has a fixed 4 by 4 (bicubic) or 2 by 2 (bilinear) grid; PatchMesh reads its counts and
    // wrap modes below.
    int nu = bicubic ? 4 : 2;
    int nv = nu;
    bool uperiodic = false;
    bool vperiodic = false;
    if (mesh) {
        Token wrap;
        if (!readOneInt(ctx, nu)) return reportPatch(ctx, "PatchMesh broken!");
        wrap = ctx.lexer.nextToken();
        // Any wrap string other than "periodic" means nonperiodic.
        uperiodic = wrap.text() == "\"periodic\"";
        if (!wrap.is(TokenKind::String)) return reportPatch(ctx, "PatchMesh broken!");
        if (!readOneInt(ctx, nv)) return reportPatch(ctx, "PatchMesh broken!");
        wrap = ctx.lexer.nextToken();
        vperiodic = wrap.text() == "\"periodic\"";
        if (!wrap.is(TokenKind::String)) return reportPatch(ctx, "PatchMesh broken!");
    }
    // Reads into the shared scratch points array rather than into a local vector.
    std::vector<float>& values = ctx.meshScratch.arrays.points;
    bool hasW = false;
    Points found = readPoints(ctx, values, hasW);
    if (found == Points::UnknownType) return reportPatch(ctx, "PatchMesh point type unknown!");
    const std::size_t stride = hasW ? 4 : 3;
    // The float count must match exactly: a bilinear PatchMesh with nu = 2 and nv = 3 needs 18
    // floats with "P" and 24 with "Pw". Counts below 2 or above 100000 in either direction are
    // rejected, and so is any NaN or infinity.
    if (found != Points::Found || nu < 2 || nv < 2 || nu > 100000 || nv > 100000 ||
        values.size() != static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv) * stride ||
        !allFinite(values)) {
        return reportPatch(ctx, "PatchMesh broken!");
    }
    std::vector<HPoint> points = toPoints(values, hasW);
    (void)entry;

    if (!bicubic) {
        // A periodic bilinear direction gains one column or row that repeats the first, so nu = 4
        // periodic becomes 5 and the last patch closes the loop.
        int nu2 = nu + (uperiodic ? 1 : 0);
        int nv2 = nv + (vperiodic ? 1 : 0);
        std::vector<HPoint> grid = wrapPoints(points, nu, nv, nu2 - nu, nv2 - nv);
        // A false return from a consumer hook sets stopRequested; the handler itself simply
        // returns.
        if (!ctx.consumer().bilinearMesh(ctx, nu2, nv2, grid)) ctx.stopRequested = true;
        return;
    }

    // Bicubic: each direction is a uniform B-spline or piecewise Bezier.
    const ShadingState& sh = ctx.shading;
    BSplineSurface surface;
    int extraU = 0;
    int extraV = 0;
    // basisU is 0 only after a Basis naming "bezier". A periodic B-spline direction repeats three
    // control points and needs at least four in all. A periodic Bezier direction repeats one, and
    // its total minus one must divide by 3, so nu = 6 periodic becomes 7, which is two segments.
    if (sh.basisU != 0) {
        extraU = uperiodic ? 3 : 0;
        if (nu + extraU < 4) return reportPatch(ctx, "PatchMesh broken!");
    } else {
        extraU = uperiodic ? 1 : 0;
        if ((nu + extraU - 1) % 3 != 0) return reportPatch(ctx, "PatchMesh broken!");
    }
    if (sh.basisV != 0) {
        extraV = vperiodic ? 3 : 0;
        if (nv + extraV < 4) return reportPatch(ctx, "PatchMesh broken!");
    } else {
        extraV = vperiodic ? 1 : 0;
        if ((nv + extraV - 1) % 3 != 0) return reportPatch(ctx, "PatchMesh broken!");
    }
    surface.nu = nu + extraU;
    surface.nv = nv + extraV;
    surface.uorder = 4;
    surface.vorder = 4;
    surface.points = wrapPoints(points, nu, nv, extraU, extraV);
    // A uniform cubic B-spline with n points gets the n + 4 knots 0, 1, ..., n + 3.
    auto uniformKnots = [](int n) {
        std::vector<float> knots;
        for (int i = 0; i < n + 4; ++i) knots.push_back(static_cast<float>(i));
        return knots;
    };
    surface.uknots = sh.basisU != 0 ? uniformKnots(surface.nu) : bezierKnots(surface.nu);
    surface.vknots = sh.basisV != 0 ? uniformKnots(surface.nv) : bezierKnots(surface.nv);
    if (sh.basisU != 0 || sh.basisV != 0) {
        // The mesh's texture runs over its whole valid parameter range.
        ctx.shading.corners = {0, 0, 1, 0, 0, 1, 1, 1};
    }
    // Both bases go through toBezier before the consumer's bicubicMesh hook is called.
    BezierMesh bezier = toBezier(surface);
    if (!ctx.consumer().bicubicMesh(ctx, bezier)) ctx.stopRequested = true;
}

void writeKnots(BatchContext& ctx, const std::vector<float>& knots) {
    // Each knot goes on its own line, one level deeper than the statement, in formatFixed6's form.
    char text[64];
    for (float k : knots) {
        ctx.writer.writeIndent(ctx.indentLevel + 1);
        ctx.writer.writeText(std::string_view(text, formatFixed6(text, k)));
        ctx.writer.writeNewline();
    }
}

// NuPatch written back with its knot vectors' ends as the parameter ranges.
void writeNuPatch(BatchContext& ctx, const BSplineSurface& s) {
    // Writes in NuPatch's order: nu, uorder, the u knots, umin and umax, then the same for v, then
    // every point as a four-component "Pw" value. The ranges written are the first and last knots,
    // not the values that were read.
    RibWriter& w = ctx.writer;
    const int level = ctx.indentLevel;
    w.writeIndent(level);
    w.writef("NuPatch %d %d [\n", s.nu, s.uorder);
    writeKnots(ctx, s.uknots);
    w.writeIndent(level);
    w.writef("] %f %f %d %d [\n", static_cast<double>(s.uknots.front()),
             static_cast<double>(s.uknots.back()), s.nv, s.vorder);
    writeKnots(ctx, s.vknots);
    w.writeIndent(level);
    w.writef("] %f %f \"Pw\" [\n", static_cast<double>(s.vknots.front()),
             static_cast<double>(s.vknots.back()));
    char text[64];
    for (const HPoint& p : s.points) {
        w.writeIndent(level + 1);
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0) w.writeChar(' ');
            w.writeText(std::string_view(text, formatFixed6(text, p[i])));
        }
        w.writeNewline();
    }
    w.writeIndent(level);
    w.writeText("]\n");
}

}  // namespace

void basisStatement(BatchContext& ctx, const StatementEntry& entry) {
    // Each direction reads a basis, either a name or a bracketed matrix, then its step. Only
    // "bezier" gives flag 0; every other name and any matrix give 1, and a matrix's numbers are
    // skipped.
    int flags[2] = {1, 1};
    int steps[2] = {0, 0};
    for (int d = 0; d < 2; ++d) {
        Token basis = ctx.lexer.nextToken();
        if (basis.is(TokenKind::String)) {
            flags[d] = basis.text() == "\"bezier\"" ? 0 : 1;
        } else if (basis.is(TokenKind::OpenBracket)) {
            // A basis matrix: not Bezier.
            for (Token t = ctx.lexer.nextToken(); t && !t.is(TokenKind::CloseBracket);
                 t = ctx.lexer.nextToken()) {
            }
        } else {
            if (basis) ctx.lexer.ungetToken();
            // A missing basis token is pushed back before the too-few-parameters report.
            return reportTooFewParameters(ctx, entry.rib);
        }
        if (!readOneInt(ctx, steps[d])) return reportTooFewParameters(ctx, entry.rib);
    }
    ctx.shading.basisU = flags[0];
    ctx.shading.basisV = flags[1];
    if (ctx.echo) {
        // Echoing writes only "bezier" or "b-spline", so any other named basis, or a matrix, is
        // written as "b-spline". bezierBasisWritten holds only for "bezier" 3 "bezier" 3.
        ctx.shading.bezierBasisWritten = flags[0] == 0 && flags[1] == 0 && steps[0] == 3 && steps[1] == 3;
        writeKeyword(ctx, entry.rib);
        ctx.writer.writef(" %s %d %s %d\n", flags[0] == 0 ? "\"bezier\"" : "\"b-spline\"", steps[0],
                          flags[1] == 0 ? "\"bezier\"" : "\"b-spline\"", steps[1]);
    }
    skipParameters(ctx);
}

void patchStatement(BatchContext& ctx, const StatementEntry& entry) {
    patchMeshStatement(ctx, entry, false);
}

void patchMeshStatementHandler(BatchContext& ctx, const StatementEntry& entry) {
    patchMeshStatement(ctx, entry, true);
}

void nuPatchStatement(BatchContext& ctx, const StatementEntry& entry) {
    // When none of tessellation, splitting or readsNurbs is asked for, the statement is passed
    // through unread.
    const bool tessellate = tessellatesPatches(ctx);
    const bool split = splitsPatches(ctx);
    const bool readsIt = tessellate || split || ctx.policy.readsNurbs;
    if (!readsIt) {
        writeKeyword(ctx, entry.rib);
        passParameters(ctx);
        return;
    }
    BSplineSurface s;
    float ignored = 0;
    // Reads nu, uorder, the u knots, umin and umax, then the same for v; the four range values are
    // read and discarded.
    if (!readOneInt(ctx, s.nu) || !readOneInt(ctx, s.uorder)) return reportPatch(ctx, "NuPatch point broken!");
    if (!readFloatArray(ctx.lexer, s.uknots)) return reportPatch(ctx, "NuPatch has no uknot!");
    if (!readOneFloat(ctx, ignored) || !readOneFloat(ctx, ignored) || !readOneInt(ctx, s.nv) ||
        !readOneInt(ctx, s.vorder)) {
        return reportPatch(ctx, "NuPatch point broken!");
    }
    if (!readFloatArray(ctx.lexer, s.vknots)) return reportPatch(ctx, "NuPatch has no vknot!");
    if (!readOneFloat(ctx, ignored) || !readOneFloat(ctx, ignored)) {
        return reportPatch(ctx, "NuPatch point broken!");
    }
    std::vector<float>& values = ctx.meshScratch.arrays.points;
    bool hasW = false;
    Points found = readPoints(ctx, values, hasW);
    // Missing and UnknownType mean readPoints stopped at a non-string token, so the parameters are
    // already consumed and only a log entry is made.
    if (found == Points::Missing) return ctx.log.append("NuPatch has no points!");
    if (found == Points::UnknownType) return ctx.log.append("NuPatch point type unknown!");
    const std::size_t stride = hasW ? 4 : 3;
    // The point count must be exactly nu times nv; for example, nu = 4 and nv = 5 with "Pw" need
    // 80 floats.
    if (found == Points::Broken || s.nu < 1 || s.nv < 1 ||
        values.size() != static_cast<std::size_t>(s.nu) * static_cast<std::size_t>(s.nv) * stride) {
        return ctx.log.append("NuPatch point broken!");
    }
    s.points = toPoints(values, hasW);
    // checkSurface returns an empty string when the surface passes; otherwise its message is
    // logged and nothing is written.
    std::string problem = checkSurface(s);
    if (!problem.empty()) {
        ctx.log.printf("NuPatch is broken: %s", problem.c_str());
        return;
    }

    // Tessellation takes precedence over splitting, and keepsNurbs hands the surface on only when
    // it is not also split.
    if (tessellate || (ctx.policy.keepsNurbs && !split)) {
        if (!ctx.consumer().nurbsPatch(ctx, s)) ctx.stopRequested = true;
        return;
    }
    if (split) {
        BezierMesh bezier = toBezier(s);
        if (!elevateToCubic(bezier)) {
            // Beyond cubic the Bezier form cannot be written as bicubic
            // patches; the surface goes on as it was read.
            ctx.log.printf("NuPatch of order %d stays a NuPatch", std::max(s.uorder, s.vorder));
            if (ctx.echo) writeNuPatch(ctx, s);
            return;
        }
        if (!ctx.consumer().bicubicMesh(ctx, bezier)) ctx.stopRequested = true;
        return;
    }
    // Reached when readsNurbs alone asked for the read: the surface is rewritten through
    // writeNuPatch when echoing, and otherwise nothing is written.
    if (ctx.echo) writeNuPatch(ctx, s);
}

}  // namespace vorn
