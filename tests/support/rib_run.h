#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/rib_interpreter.h"
#include "core/transforms.h"
#include "support/temp_dir.h"

namespace vorn::testing {

// Turns "\n" into the CR LF the writer produces, so expectations stay legible.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A started batch context whose messages are collected, and a way to run RIB
// text through the statement loop the way a driver does.
class RibRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ctx.startUp(nullptr));
        ctx.log.setListener([this](std::string_view m) { messages.emplace_back(m); });
    }

    // Runs `rib` in `mode` after the driver resets; returns what was written.
    std::string run(std::string_view rib, OutputMode mode = OutputMode::RibToRib) {
        ctx.input.setName(dir.write("in.rib", rib));
        ctx.input.setDirection(StreamFile::Direction::Read);
        EXPECT_TRUE(ctx.input.open());
        ctx.output.setName(dir.file("out.rib"));
        ctx.output.setDirection(StreamFile::Direction::Write);
        EXPECT_TRUE(ctx.output.open());
        resetLexer(ctx);
        resetTransforms(ctx);
        ctx.attributes.attributeBlocks = mode != OutputMode::RibToRib;
        resetAttributeBlocks(ctx);
        interpret(ctx, mode);
        ctx.input.close();
        ctx.output.close();
        return readFile(dir.file("out.rib"));
    }

    TempDir dir;
    BatchContext ctx;
    std::vector<std::string> messages;
};

}  // namespace vorn::testing
