#pragma once

#include <string_view>
#include <vector>

namespace vorn {

class BatchContext;

// A converter between RIB and another format, as the command line, the
// command files' outformat and the chain of steps see it. The folders that
// hold converters register their rows when the program starts; a row
// without `run` is a format this build does not write yet (selecting it
// fails the chain with "<step> is not available in this build").
struct ConverterEntry {
    std::string_view command{};    // command-line word ("rib2dxf"); empty: none
    std::string_view outformat{};  // the command files' outformat (".dxf"); empty: none
    std::string_view step{};       // its name in the chain's messages ("DXF output")
    std::string_view help{};       // its lines of the usage text
    bool (*run)(BatchContext&) = nullptr;  // reads names.currentRibName (inputs: names.foreignInput)
    // The converter's own settings, made before it runs (from the command
    // line and from the chain alike).
    void (*settings)(BatchContext&) = nullptr;
    // What the polygon statements of the conversion step must do for the
    // format: collect polygons into meshes, collect point meshes, keep
    // Polygon statements as they are.
    bool collectsPolygons = false;
    bool collectsPointMeshes = false;
    bool keepsPolygonStatements = false;
    // The format's writer reads the scene with the conversion flags in
    // force, so the RIB-to-RIB step does not run before it.
    bool replacesConversionStep = false;
    // Written after a cast's frames were directed too.
    bool afterDirection = true;
    // Run by the chain's output step (false: a step of its own runs it).
    bool outputStep = true;
    // Reads RIB (names.currentRibName); false: reads the foreign file
    // named by names.foreignInput and writes RIB.
    bool readsRib = true;
};

// The rows, in the order the chain's output step runs them.
class ConverterTable {
public:
    void add(const ConverterEntry& entry) { rows_.push_back(entry); }
    const std::vector<ConverterEntry>& rows() const { return rows_; }
    const ConverterEntry* byCommand(std::string_view word) const {
        for (const ConverterEntry& e : rows_) {
            if (!e.command.empty() && e.command == word) return &e;
        }
        return nullptr;
    }
    const ConverterEntry* byOutformat(std::string_view extension) const {
        for (const ConverterEntry& e : rows_) {
            if (!e.outformat.empty() && e.outformat == extension) return &e;
        }
        return nullptr;
    }

private:
    std::vector<ConverterEntry> rows_;
};

// The output formats a command file selected (outformat), with what they ask
// of the conversion step.
struct OutputFormats {
    std::vector<const ConverterEntry*> selected;
    bool collectsPolygons = false;
    bool collectsPointMeshes = false;
    bool keepsPolygonStatements = false;
    bool replacesConversionStep = false;

    void select(const ConverterEntry& e) {
        for (const ConverterEntry* s : selected) {
            if (s == &e) return;
        }
        selected.push_back(&e);
        collectsPolygons = collectsPolygons || e.collectsPolygons;
        collectsPointMeshes = collectsPointMeshes || e.collectsPointMeshes;
        keepsPolygonStatements = keepsPolygonStatements || e.keepsPolygonStatements;
        replacesConversionStep = replacesConversionStep || e.replacesConversionStep;
    }
    bool has(const ConverterEntry& e) const {
        for (const ConverterEntry* s : selected) {
            if (s == &e) return true;
        }
        return false;
    }
};

}  // namespace vorn
