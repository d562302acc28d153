#pragma once
// Every language key the toolkit and the windows look up, with the printf
// conversions (in order) that the code passes to its text. The language-file
// test reads this table, so a key added to the code is added here.
#include <array>
#include <string_view>

namespace selvane::ui {

struct TextKey {
  std::string_view section;
  std::string_view key;
  std::string_view arguments;  // e.g. "%s %d"; empty when the text is shown as it is
};

inline constexpr std::array kTextKeys{
    // Message box titles, by kind.
    TextKey{"Messages", "MSG0401", ""},
    TextKey{"Messages", "MSG0402", ""},
    TextKey{"Messages", "MSG0403", ""},
    TextKey{"Messages", "MSG0404", ""},
    TextKey{"Messages", "MSG0405", ""},
    // The product name in the main window's caption.
    TextKey{"Messages", "MSG1209", ""},
    // Message box buttons (picture-only "closebtn": accessible name and tool tip).
    TextKey{"MessageBox", "okbtn", ""},
    TextKey{"MessageBox", "cancelbtn", ""},
    TextKey{"MessageBox", "closebtn", ""},
    // The Question box answers "Yes" or "No" with the same two buttons.
    TextKey{"MessageBox", "yesbtn", ""},
    TextKey{"MessageBox", "nobtn", ""},
    // The main window's window buttons and the assist button (picture-only).
    TextKey{"MainWnd", "minbtn", ""},
    TextKey{"MainWnd", "maxbtn", ""},
    TextKey{"MainWnd", "restorebtn", ""},
    TextKey{"MainWnd", "closebtn", ""},
    TextKey{"MainWnd", "BtnAssist", ""},
    // Texts of the shipped layouts beyond the named controls of the windows.
    TextKey{"MainWnd", "LblProductSub", ""},
    TextKey{"MainWnd", "LblCategoryTitle", ""},
    TextKey{"MainWnd", "LblCategoryHint", ""},
    TextKey{"MainWnd", "LblSourceTitle", ""},
    TextKey{"MainWnd", "TxtSafety", ""},
    // The assist menu.
    TextKey{"MenuWnd", "item_help", ""},
    TextKey{"MenuWnd", "item_language", ""},
    TextKey{"MenuWnd", "item_faq", ""},
    TextKey{"MenuWnd", "item_about", ""},
    TextKey{"MenuWnd", "item_support", ""},
    TextKey{"MenuWnd", "item_exit", ""},
    // The about box.
    TextKey{"AboutWnd", "title", ""},
    TextKey{"AboutWnd", "version", "%s"},
    TextKey{"AboutWnd", "licence", ""},
    TextKey{"AboutWnd", "libraries", ""},
    TextKey{"AboutWnd", "okbtn", ""},
    TextKey{"AboutWnd", "closebtn", ""},
    // The preview: its preparation window, the pane's texts, the player's failure
    // and the file list's context menu.
    TextKey{"Messages", "MSG0901", ""},
    TextKey{"Messages", "MSG0902", ""},
    TextKey{"Messages", "MSG0903", ""},
    TextKey{"Messages", "MSG0904", ""},
    TextKey{"Messages", "MSG0905", ""},
    TextKey{"Messages", "MSG1207", ""},
    TextKey{"PreviewProcessWnd", "title", ""},
    TextKey{"PreviewProcessWnd", "CancelBtn", ""},
    TextKey{"PreviewProcessWnd", "closebtn", ""},
    TextKey{"PreviewWnd", "title", ""},
    TextKey{"PreviewWnd", "PrevBtn", ""},
    TextKey{"PreviewWnd", "NextBtn", ""},
    TextKey{"PreviewWnd", "RecoveryBtn", ""},
    TextKey{"PreviewWnd", "CancelBtn", ""},
    TextKey{"MainWnd", "MenuPreview", ""},
    // Pages that cannot be opened.
    TextKey{"AboutWnd", "noguide", "%s"},
};

}  // namespace selvane::ui
