// A program that links the shared library only, as a game does: an exception
// thrown inside the library (the VOC reader lets its exceptions out) is caught
// here by its type, with its texts readable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "brindlewick/sample.h"

namespace {

TEST(LibraryBoundary, AnExceptionThrownInsideTheLibraryIsCaughtByItsType) {
  const std::string path = ::testing::TempDir() + "bw-not-a-voc.voc";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const char notVoc[32] = "Creative Voice File?";  // wrong signature byte
  ASSERT_EQ(std::fwrite(notVoc, 1, sizeof notVoc, file), sizeof notVoc);
  std::fclose(file);

  bw::internal::SampleVoc sample;
  bool caught = false;
  try {
    sample.Load(path.c_str());
  } catch (const EInvalidData& exception) {
    caught = true;
    EXPECT_STREQ(exception.Message, "Not a valid .VOC file!");
    EXPECT_STREQ(exception.Description, "The data currently processed is invalid");
  } catch (const Exception& exception) {
    ADD_FAILURE() << "caught as the base only: " << exception.Description;
  }
  EXPECT_TRUE(caught);
  std::remove(path.c_str());
}

}  // namespace
