// The picker window: a framed list over whatever is on the screen, a bar the
// user moves with the keys and the mouse, two views, directories to walk
// through, and the chosen file's full path.
#include "picker/picker.h"

#include <memory>
#include <new>
#include <string>

#include "picker/listing.h"
#include "platform/dos/dos.h"
#include "platform/screen/textscreen.h"

namespace {

// The fixed settings, filled by the start-up.
struct PickerColours {
  uint8_t frame;      // frame and path title
  uint8_t interior;   // window interior, file entries, "No files ... "
  uint8_t directory;  // directory entries
  uint8_t bar;        // the entry under the bar
  uint8_t notice;     // "Reading files"
  int emptyFore;      // "No files found.... press any key"
  int emptyBack;
};

struct PickerSettingsData {
  int top = 5;
  int listRows = 8;
  int compactPerRow = 5;
  uint8_t attributeMask = 0x31;
  PickerColours colours;
};

PickerColours ColourSet(bool monochrome) {
  if (monochrome) {
    return {MakeAttr(15, 0),
            MakeAttr(15, 0),
            MakeAttr(7, 0),
            MakeAttr(0, 7),
            MakeAttr(15 + 128, 0),
            7,
            0};
  }
  return {MakeAttr(7, 1),
          MakeAttr(15, 0),
          MakeAttr(14, 0),
          MakeAttr(0, 3),
          MakeAttr(15 + 128, 0),
          14,
          1};
}

PickerSettingsData PickerSettings{5, 8, 5, 0x31, ColourSet(false)};

// The state of one PickFile call.
ListView View = DetailedView;
int EntriesPerRow = 1;  // C
int WindowLeft = 13;
int WindowRight = 67;
int WindowTop = 5;
int WindowBottom = 14;
int ListRows = 8;      // R
int PageTop = 1;       // T
int PageBottom = 0;    // B
int CurrentEntry = 1;  // E
std::unique_ptr<ScreenCell[]> ScreenCopy;
int ScreenCopyCells = 0;

int EntryTotal() {
  return EntryCount;
}

void ComputeWindow() {
  int width = View == DetailedView ? 54 : PickerSettings.compactPerRow * 14 + 1;
  WindowLeft = (ScreenColumns - width) / 2;
  WindowRight = WindowLeft + width;
  WindowTop = PickerSettings.top;
  WindowBottom = WindowTop + ListRows + 1;
  if (WindowBottom > ScreenRows()) {
    WindowBottom = ScreenRows();
    WindowTop = WindowBottom - ListRows - 1;
  }
}

void SetView(ListView view) {
  View = view;
  EntriesPerRow = view == DetailedView ? 1 : PickerSettings.compactPerRow;
}

void DrawPickerWindow() {
  const PickerColours& c = PickerSettings.colours;
  ClearArea(WindowLeft, WindowTop, WindowRight, WindowBottom, c.interior & 0x0F,
            (c.interior >> 4) & 0x07);
  DrawFrame(WindowLeft, WindowTop, WindowRight, WindowBottom, c.frame & 0x0F, (c.frame >> 4) & 0x07,
            1);
}

void ShowPathTitle() {
  std::string title = DirectoryPath + Pattern;
  size_t room = static_cast<size_t>(WindowRight - WindowLeft - 2);
  if (title.size() > room) {
    title = "\x11" + title.substr(title.size() - (room - 1));
  }
  PutAttrText(WindowLeft + 2, WindowTop, PickerSettings.colours.frame, title);
}

void DrawEntryIn(int i, uint8_t attr) {
  if (i < PageTop || i > PageBottom) return;
  int offset = i - PageTop;
  int row = WindowTop + 1 + offset / EntriesPerRow;
  int column = WindowLeft + 1 + (offset % EntriesPerRow) * 14;
  PutAttrText(column, row, attr, " " + FormatEntry(EntryAt(i), View) + " ");
}

void DrawEntry(int i) {
  if (i < PageTop || i > PageBottom) return;
  const PickerColours& c = PickerSettings.colours;
  DrawEntryIn(i, IsDirectory(EntryAt(i)) ? c.directory : c.interior);
}

void DrawBar(int i) {
  DrawEntryIn(i, PickerSettings.colours.bar);
}

void DrawPage() {
  if (View == CompactView && PageBottom == EntryTotal()) {
    const PickerColours& c = PickerSettings.colours;
    ClearArea(WindowLeft + 1, WindowBottom - 1, WindowRight - 1, WindowBottom - 1,
              c.interior & 0x0F, (c.interior >> 4) & 0x07);
  }
  for (int i = PageTop; i <= PageBottom; ++i) {
    if (i != CurrentEntry) DrawEntry(i);
  }
  DrawBar(CurrentEntry);
}

void FillPageFromTop() {
  PageBottom = PageTop + EntriesPerRow * ListRows - 1;
  if (PageBottom > EntryTotal()) PageBottom = EntryTotal();
}

// With PageBottom the last entry: the page of ListRows rows whose last row
// holds it.
void FitPageToEnd() {
  if (View == DetailedView) {
    PageTop = PageBottom - ListRows + 1;
  } else {
    PageTop = (PageBottom - (PageBottom - 1) % EntriesPerRow) - EntriesPerRow * (ListRows - 1);
  }
}

void ScrollDown() {
  PageTop += EntriesPerRow;
  FillPageFromTop();
  DrawPage();
}

void ScrollUp() {
  PageTop -= EntriesPerRow;
  FillPageFromTop();
  DrawPage();
}

void FirstPage() {
  PageTop = 1;
  FillPageFromTop();
  CurrentEntry = 1;
  DrawPage();
}

void MoveBar(int k) {
  DrawEntry(CurrentEntry);
  CurrentEntry = k;
  DrawBar(CurrentEntry);
}

// Moves the bar step entries on (back when negative); when it leaves the
// page that way, the page scrolls one row after it.
void StepBar(int step) {
  DrawEntry(CurrentEntry);
  CurrentEntry += step;
  if (step > 0 && CurrentEntry > PageBottom)
    ScrollDown();
  else if (step < 0 && CurrentEntry < PageTop)
    ScrollUp();
  else
    DrawBar(CurrentEntry);
}

void RefreshListing() {
  DrawPickerWindow();
  ReadListing(PickerSettings.attributeMask,
              NoticeCell{WindowLeft + 2, WindowTop + 1, PickerSettings.colours.notice});
  ShowPathTitle();
  if (EntryTotal() == 0) {
    PutAttrText(WindowLeft + 2, WindowTop + 1, PickerSettings.colours.interior, "No files ... ");
  } else {
    FirstPage();
  }
}

void SwitchView() {
  SetView(View == DetailedView ? CompactView : DetailedView);
  WriteScreenCells(ScreenCopy.get(), ScreenCopyCells);
  ComputeWindow();
  int n = EntryTotal();
  int perPage = EntriesPerRow * ListRows;
  PageTop = 1;
  for (;;) {
    PageBottom = PageTop + perPage - 1;
    if (PageBottom > n) {
      PageBottom = n;
      if (n > perPage) FitPageToEnd();
    }
    if (PageTop <= CurrentEntry && CurrentEntry <= PageBottom) break;
    PageTop += perPage;
  }
  DrawPickerWindow();
  ShowPathTitle();
  DrawPage();
}

// Enter or the left button on the entry under the bar. True when a file was
// chosen (path set); a directory is entered and listed instead.
bool ChooseEntry(std::string& path) {
  const DirEntry& entry = EntryAt(CurrentEntry);
  std::string name = EntryFileName(CurrentEntry);
  if (IsDirectory(entry)) {
    DirectoryPath =
        name == ".." ? ParentDirectory(DirectoryPath) : ChildDirectory(DirectoryPath, name);
    ReleaseListing();
    RefreshListing();
    return false;
  }
  // The full path, never cut: a shortened path would name another file.
  path = DirectoryPath + name;
  return true;
}

void PageUp() {
  int perPage = EntriesPerRow * ListRows;
  if (CurrentEntry <= 1) return;
  if (PageTop > 1) {
    PageTop -= perPage;
    if (PageTop < 1) PageTop = 1;
  }
  FillPageFromTop();
  CurrentEntry -= perPage;
  if (CurrentEntry < 1) CurrentEntry = 1;
  DrawPage();
}

void PageDown() {
  int n = EntryTotal();
  int perPage = EntriesPerRow * ListRows;
  if (CurrentEntry >= n) return;
  if (PageBottom < n) {
    PageTop += perPage;
    PageBottom += perPage;
    CurrentEntry += perPage;
    if (PageBottom > n) {
      PageBottom = n;
      FitPageToEnd();
      if (CurrentEntry < PageTop) {
        while (CurrentEntry < PageTop) CurrentEntry += EntriesPerRow;
      } else if (CurrentEntry > PageBottom) {
        CurrentEntry = PageBottom;
      }
    }
    DrawPage();
  } else {
    DrawEntry(CurrentEntry);
    if (CurrentEntry + EntriesPerRow > n) {
      CurrentEntry = PageBottom;
    } else {
      CurrentEntry += perPage;
      if (CurrentEntry > PageBottom) CurrentEntry = PageBottom;
    }
    DrawBar(CurrentEntry);
  }
}

// One code from the user. True when the picker is done (chosen or left).
bool ActOnCode(uint8_t code, PickCode& result, std::string& path) {
  int n = EntryTotal();
  int c = EntriesPerRow;
  int& e = CurrentEntry;
  switch (code) {
    case 0xD0:  // Down
    case 129:   // pointer down
      if (e + c <= n) StepBar(c);
      break;
    case 0xC8:  // Up
    case 128:   // pointer up
      if (e > c) StepBar(-c);
      break;
    case 0xCD:  // Right
      if (e < n) StepBar(1);
      break;
    case 0xCB:  // Left
      if (e > 1) StepBar(-1);
      break;
    case 131:  // pointer right
      if (e % c != 0 && e < PageBottom) MoveBar(e + 1);
      break;
    case 130:  // pointer left
      if (c > 1 && e % c != 1) MoveBar(e - 1);
      break;
    case 0xC7:  // Home
      if (View == DetailedView) {
        if (PageTop == 1)
          MoveBar(1);
        else
          FirstPage();
      } else if (e % c != 1) {
        MoveBar(e - (e - 1) % c);
      }
      break;
    case 0xCF:  // End
      if (View == DetailedView) {
        if (n <= PageBottom) {
          MoveBar(n);
        } else {
          PageTop = n - ListRows + 1;
          PageBottom = n;
          e = n;
          DrawPage();
        }
      } else if (e % c != 0) {
        int last = e + c - e % c;
        MoveBar(last < PageBottom ? last : PageBottom);
      }
      break;
    case 0xF7:  // Ctrl+Home
      if (e > 1) {
        if (PageTop == 1)
          MoveBar(1);
        else
          FirstPage();
      }
      break;
    case 0xF5:  // Ctrl+End
      if (e < n) {
        if (PageBottom == n) {
          MoveBar(n);
        } else {
          PageBottom = n;
          FitPageToEnd();
          e = n;
          DrawPage();
        }
      }
      break;
    case 0xC9:  // PgUp
      PageUp();
      break;
    case 0xD1:  // PgDn
      PageDown();
      break;
    case 32:  // Space
      SwitchView();
      break;
    case 13:   // Enter
    case 133:  // left button
      return ChooseEntry(path);
    case 27:   // Esc
    case 132:  // right button
      result = PickCancelled;
      path.clear();
      return true;
    default:
      break;
  }
  return false;
}

// A notice in the window's first row, in the colours of the empty
// listing's, until a key or a mouse event.
void NoticeUntilAKey(std::string_view text) {
  const PickerColours& c = PickerSettings.colours;
  PutText(WindowLeft + 1, WindowTop + 1, c.emptyFore, c.emptyBack, text);
  ReadKeyCode();
}

// Why the picker closes without a listing to browse: the window emptied
// of entries, the notice, a key.
void ExplainAndWait(std::string_view text) {
  const PickerColours& c = PickerSettings.colours;
  ClearArea(WindowLeft + 1, WindowTop + 1, WindowRight - 1, WindowBottom - 1, c.interior & 0x0F,
            (c.interior >> 4) & 0x07);
  NoticeUntilAKey(text);
}

void RunKeyLoop(PickCode& result, std::string& path) {
  if (EntryTotal() == 0) {
    result = PickNoEntries;
    NoticeUntilAKey("No files found.... press any key");
    return;
  }
  for (;;) {
    bool done = ActOnCode(ReadKeyCode(), result, path);
    if (EntryTotal() == 0) {
      result = PickNoEntries;
      path.clear();
      return;
    }
    if (done) return;
  }
}

// Gives back what one call took, also when the program ends inside it.
struct PickerResources {
  ~PickerResources() {
    ReleaseListing();
    ScreenCopy.reset();
    ScreenCopyCells = 0;
  }
};

int SavedColumn, SavedRow, SavedTop, SavedBottom;

void RestoreCursor() {
  MoveCursor(SavedColumn, SavedRow);
  SetCursorShape(SavedTop, SavedBottom);
}

void ClosePicker() {
  WriteScreenCells(ScreenCopy.get(), ScreenCopyCells);
  RestoreCursor();
  ReleaseListing();
  ScreenCopy.reset();
  ScreenCopyCells = 0;
}

}  // namespace

void PickerStartUp() {
  PickerSettings.colours = ColourSet(MonochromeScreen());
  MouseColumnThreshold = 3;
}

PickCode PickFile(std::string_view mask, std::string& path) {
  path.clear();
  std::string keptMask(mask.substr(0, 80));
  PickerOutOfMemory = false;
  SetView(DetailedView);
  ListRows = PickerSettings.listRows;

  int cells = ScreenRows() * ScreenColumns;
  ScreenCopy.reset(new (std::nothrow) ScreenCell[cells]);
  if (!ScreenCopy) {
    PickerOutOfMemory = true;
    return PickOutOfMemory;
  }
  PickerResources resources;
  ScreenCopyCells = cells;
  ReadScreenCells(ScreenCopy.get(), cells);
  ReadCursor(SavedColumn, SavedRow, SavedTop, SavedBottom);
  HideCursor();

  std::string current;
  if (DosCurrentDirectory(0, current) != DosOk) {
    // Gone, too long for the host, or inside a directory that cannot be
    // read: the user is told, in an empty window.
    ComputeWindow();
    DrawPickerWindow();
    ExplainAndWait("Current directory not found.... press any key");
    ClosePicker();
    return PickNoDirectory;
  }
  StartDirectory = current;

  PickCode result = PickChosen;
  SplitMask(keptMask, StartDirectory);
  ComputeWindow();
  RefreshListing();
  if (PickerOutOfMemory) {
    ExplainAndWait("Too many files to list.... press any key");
    ClosePicker();
    return PickOutOfMemory;
  }
  RunKeyLoop(result, path);
  ClosePicker();
  if (result != PickChosen) path.clear();
  return result;
}
