// The interface language follows the system locale in the real application:
// the web views prefer the languages of LANGUAGE (else LANG) with the region's
// case kept, so the main window picks the matching catalogue.
#include <gtest/gtest.h>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

constexpr const char* kNavigationHome =
    "document.querySelector('#dashboard .MuiListItemText-primary')";

class LocaleE2E : public AppE2ETest {
 protected:
  void start(std::map<std::string, std::string> env) {
    start_app(env);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->wait_for(std::string(kNavigationHome) + " !== null"))
        << "the main window never showed its navigation";
  }

  std::string navigation_home_text() {
    auto text = session_->execute(std::string("return ") + kNavigationHome + ".textContent;");
    EXPECT_TRUE(text) << text.error();
    return text && text->is_string() ? text->get<std::string>() : "";
  }

  std::string first_language() {
    auto language = session_->execute("return navigator.languages[0] ?? null;");
    EXPECT_TRUE(language) << language.error();
    return language && language->is_string() ? language->get<std::string>() : "";
  }
};

TEST_F(LocaleE2E, language_pt_BR_shows_brazilian_portuguese_texts) {
  auto env = home_.environment();
  env["LANGUAGE"] = "pt_BR";
  ASSERT_NO_FATAL_FAILURE(start(env));
  EXPECT_EQ(first_language(), "pt-BR");
  EXPECT_EQ(navigation_home_text(), "Início");
}

TEST_F(LocaleE2E, lang_de_DE_without_language_shows_german_texts) {
  auto env = home_.environment();
  env.erase("LANGUAGE");
  env.erase("LC_ALL");
  env.erase("LC_MESSAGES");
  env["LANG"] = "de_DE.UTF-8";
  ASSERT_NO_FATAL_FAILURE(start(env));
  EXPECT_EQ(first_language(), "de-DE");
  EXPECT_EQ(navigation_home_text(), "Startseite");
}

}  // namespace
}  // namespace lorvo::e2e
