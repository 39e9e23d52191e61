// Golden page images: a rendered page compared with a small PNG kept under
// tests/fixtures/report/, with a tolerance on the share of differing pixels so
// that font rasterisation noise passes and a layout change does not.
// After a deliberate change of the layout, refresh them with
//   VK_REFRESH_GOLDEN=1 build/tests/report_tests --gtest_filter='Golden*'
// and look at the new images before committing them.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "report/pdf_tools.h"

namespace vktest {

inline constexpr int GOLDEN_DPI = 36;
inline constexpr double GOLDEN_TOLERANCE = 0.0003;  // about 35 pixels of a page

inline void expect_golden(const PdfFile& pdf, int page, const std::string& name) {
  const std::filesystem::path golden =
      std::filesystem::path(VK_FIXTURES_DIR) / "report" / (name + ".png");
  const auto rendered = pdf.png(page, GOLDEN_DPI, name);
  if (std::getenv("VK_REFRESH_GOLDEN")) {
    std::filesystem::copy_file(rendered, golden, std::filesystem::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
  EXPECT_LT(png_difference(rendered, golden), GOLDEN_TOLERANCE) << name;
}

}  // namespace vktest
