// Loading and saving sound files for the tool's commands: the library's
// factory functions, with a failure turned into a one-line reason.
#ifndef BWTOOL_SAMPLEFILES_H
#define BWTOOL_SAMPLEFILES_H

#include <memory>
#include <string>

#include "brindlewick/sample.h"

namespace bwtool {

// Sample::LoadByFactory, or a ToolFailure saying why the file cannot be read.
std::unique_ptr<bw::internal::Sample> LoadSampleOrFail(const std::string& path);

// Sample::SaveByFactory, or a ToolFailure saying why the file was not written.
void SaveSampleOrFail(const std::string& path, const bw::internal::Sample& sample);

// The sample's values as raw bytes: 8-bit unsigned, 16-bit signed
// little-endian, a two-buffer stereo sample interleaved frame by frame.
std::string SampleValueBytes(const bw::internal::Sample& sample);

}  // namespace bwtool

#endif
