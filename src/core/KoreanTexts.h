// Every translated text of the user interface: its English text, which keys the translation tables,
// and its Korean text, side by side so that each place of use passes both to Translations::text.
#pragma once

#include <span>
#include <string_view>

namespace velmora {

// A pair of views that own nothing. The constants below are built from string literals, which live
// as long as the program; a UiText made from a temporary string would dangle.
struct UiText {
    // Doubles as the lookup key, in the translation tables and in the replacing() functions.
    // Rewording it therefore changes the key, and the tables have to follow.
    std::string_view english;
    // Carried beside the English rather than looked up, so a change of meaning in one half has to
    // be made in the other by hand.
    std::string_view korean;
};

namespace UiTexts {

// Menu-bar item, its menu and the settings window's title.
inline constexpr UiText settingsMenuItem {"Settings…", "설정…"};
// The ellipsis is the single character "…", not three full stops. It is part of the key, so a
// table entry typed with "..." would not match.
inline constexpr UiText permissionsMenuItem {"Permissions…", "권한…"};
// Differs from checkForUpdatesAutomatically in capitals and ending; the two are separate keys.
inline constexpr UiText checkForUpdates {"Check for Updates…", "업데이트 확인…"};
inline constexpr UiText aboutVelmora {"About Velmora", "Velmora에 관하여"};
inline constexpr UiText quitVelmora {"Quit Velmora", "Velmora 종료"};
inline constexpr UiText settingsWindowTitle {"Velmora Settings", "Velmora 설정"};
// "%@" marks where the shortcut goes: with "⌥Tab" the line reads "Press ⌥Tab to switch windows".
// Korean puts it first, so the text around it must not be assembled from fragments in a fixed
// order.
inline constexpr UiText pressShortcutToSwitch {"Press %@ to switch windows", "%@ 을 눌러 창 전환"};
// Both LinuxTexts and WaylandTexts replace this one, since there the missing requirement is a
// window manager or a supported compositor instead of a permission.
inline constexpr UiText accessibilityNeeded {
    "Accessibility permission needed", "손쉬운 사용 권한이 필요합니다"};

// Permissions window.
inline constexpr UiText permissionsTitle {
    "Velmora needs permission to switch windows", "Velmora가 창을 전환하려면 권한이 필요합니다"};
// The words in brackets tell the two requirements apart: this one is needed for switching at all,
// screenRecordingOptional only for previews.
inline constexpr UiText accessibilityRequired {"Accessibility (required)", "손쉬운 사용 (필수)"};
// Names the three uses of the permission. If the program came to use it for something else, this
// explanation would have to grow with it.
inline constexpr UiText accessibilityUse {
    "Used to notice the shortcut, read other apps' window lists and bring the chosen window forward.",
    "단축키를 감지하고, 다른 앱의 창 목록을 읽고, 선택한 창을 앞으로 가져오는 데 사용합니다."};
inline constexpr UiText screenRecordingOptional {
    "Screen & System Audio Recording (optional)", "화면 및 시스템 오디오 녹음 (선택)"};
// Neighbouring literals are joined into one string, so each piece ends with the space before the
// next word. Only the comma separates English from Korean: without it all pieces would join into
// the English text and the Korean one would be empty.
inline constexpr UiText screenRecordingUse {
    "Used only to draw window previews. Nothing is saved or sent anywhere. Without it you get app icons. "
    "Relaunch Velmora after allowing it.",
    "창 미리보기를 그리는 데만 사용합니다. 아무것도 저장하거나 전송하지 않습니다. 허용하지 않으면 앱 "
    "아이콘이 표시됩니다. 허용한 뒤 Velmora를 다시 실행하세요."};
// The path names macOS settings, so LinuxTexts puts a sentence about repeated checking in its
// place.
inline constexpr UiText changeInSystemSettings {
    "You can change these any time in System Settings → Privacy & Security.",
    "시스템 설정 → 개인정보 보호 및 보안에서 언제든지 변경할 수 있습니다."};
inline constexpr UiText relaunch {"Relaunch", "다시 실행"};
inline constexpr UiText done {"Done", "완료"};
// A state, while allow below is an action. LinuxTexts turns the two into "Available" and "What to
// do…", because nothing is granted there.
inline constexpr UiText allowed {"Allowed", "허용됨"};
inline constexpr UiText allow {"Allow…", "허용…"};

// Settings window.
inline constexpr UiText small {"Small", "작게"};
inline constexpr UiText medium {"Medium", "보통"};
inline constexpr UiText large {"Large", "크게"};
// Kept apart from sameAsSystem, though the meaning is close: the Korean wordings differ, and other
// languages may need two as well.
inline constexpr UiText matchSystem {"Match system", "시스템 설정에 맞춤"};
inline constexpr UiText light {"Light", "밝게"};
inline constexpr UiText dark {"Dark", "어둡게"};
// This and the next text differ in one word of meaning, the active window or the pointer, as the
// thing that picks the screen.
inline constexpr UiText screenWithActiveWindow {"Screen with the active window", "활성 창이 있는 화면"};
inline constexpr UiText screenWithPointer {"Screen with the pointer", "포인터가 있는 화면"};
inline constexpr UiText shortcutSection {"Shortcut", "단축키"};
inline constexpr UiText keyToHold {"Key to hold", "누르고 있을 키"};
inline constexpr UiText switchAllWindows {"Switch between all windows", "모든 창 사이에서 전환"};
inline constexpr UiText switchCurrentAppWindows {
    "Switch windows of the current app", "현재 앱의 창 사이에서 전환"};
// Names ⌘Tab outright instead of using "%@", so it fits macOS only. LinuxTexts speaks of Alt+Tab
// and WaylandTexts of a compositor key binding.
inline constexpr UiText replacesBuiltInSwitcher {
    "Velmora replaces the built-in ⌘Tab. Quitting Velmora brings the built-in one back.",
    "Velmora가 기본 ⌘Tab을 대신합니다. Velmora를 종료하면 기본 전환기가 돌아옵니다."};
inline constexpr UiText windowsToShowSection {"Windows to show", "표시할 창"};
inline constexpr UiText minimizedWindows {"Minimized windows", "최소화된 창"};
// The ⌘H in brackets tells which kind of hiding is meant. LinuxTexts refers to the H key of the
// switcher instead; WaylandTexts has no entry of its own.
inline constexpr UiText hiddenAppsWindows {"Windows of hidden (⌘H) apps", "가려진 (⌘H) 앱의 창"};
// LinuxTexts says "workspaces" here, as it does in desktopNumber and byDesktop; a change of term
// has to reach all three.
inline constexpr UiText otherDesktopsWindows {
    "Windows on other desktops (Spaces)", "다른 데스크탑(Spaces)의 창"};
inline constexpr UiText fullScreenWindows {"Full-screen windows", "전체 화면 창"};
// The bracket explains the effect of choosing such an entry, which has no window to bring forward.
// The text has no replacement and is shown alike on every desktop.
inline constexpr UiText windowlessApps {
    "Apps with no open window (choosing one reopens it)", "열린 창이 없는 앱 (선택하면 다시 엽니다)"};
inline constexpr UiText appearanceSection {"Appearance", "모양"};
inline constexpr UiText windowPreviews {"Window previews", "창 미리보기"};
// The half after the colon is the reason, and it differs per desktop: a permission on macOS, the
// Composite extension on X11, screen capture on Wayland.
inline constexpr UiText showingAppIcons {"Showing app icons: screen recording is not allowed.",
    "앱 아이콘을 표시하는 중: 화면 녹화가 허용되지 않았습니다."};
inline constexpr UiText size {"Size", "크기"};
inline constexpr UiText theme {"Theme", "테마"};
inline constexpr UiText showOn {"Show on", "표시할 화면"};
inline constexpr UiText showDelay {"Delay before showing", "표시 전 지연"};
inline constexpr UiText none {"None", "없음"};
// The leading space belongs to the English text: after "0.2" it gives "0.2 s", while Korean
// attaches the unit directly, "0.2초". Trimming it would run number and unit together and change
// the table key.
inline constexpr UiText secondsSuffix {" s", "초"};
// Describes a quick press: keys released before the delay has passed switch windows without the
// panel appearing.
inline constexpr UiText showDelayNote {
    "Release the keys within the delay to jump to the previous window without showing anything.",
    "지연 시간 안에 키를 놓으면 아무것도 표시하지 않고 바로 이전 창으로 이동합니다."};
inline constexpr UiText showKeyHints {"Show key hints at the bottom", "하단에 키 안내 표시"};
inline constexpr UiText appsToLeaveOutSection {"Apps to leave out", "제외할 앱"};
inline constexpr UiText remove {"Remove", "제거"};
inline constexpr UiText addFromRunningApps {"Add from running apps…", "실행 중인 앱에서 추가…"};
inline constexpr UiText generalSection {"General", "일반"};
inline constexpr UiText language {"Language", "언어"};
// A choice for the language; the theme has its own text, matchSystem.
inline constexpr UiText sameAsSystem {"Same as the system", "시스템과 동일"};
inline constexpr UiText openAtLogin {"Open at login", "로그인 시 열기"};
inline constexpr UiText showMenuBarIcon {"Show icon in the menu bar", "메뉴 막대에 아이콘 표시"};
// Tells the way back to the settings once the icon is gone. LinuxTexts leaves out the Applications
// folder, which is a macOS place.
inline constexpr UiText menuBarIconHiddenNote {
    "With the icon hidden, open Velmora again from Applications to get this window.",
    "아이콘을 가린 상태에서는 응용 프로그램에서 Velmora를 다시 열면 이 창이 나타납니다."};
// Label of a setting, as opposed to checkForUpdates, which is the command.
inline constexpr UiText checkForUpdatesAutomatically {
    "Check for updates automatically", "자동으로 업데이트 확인"};

// Switcher panel and its window cells.
inline constexpr UiText searchPlaceholder {"App name or window title", "앱 이름 또는 창 제목"};
inline constexpr UiText noMatchingWindows {"No matching windows", "일치하는 창 없음"};
inline constexpr UiText noOpenWindows {"No open windows", "열린 창 없음"};
// Each hint is its key, a space and its label, with three spaces to the next hint. Translations
// have to keep that spacing, because it is what marks where a hint ends.
inline constexpr UiText searchKeyHints {
    "↩ Switch   ⇥ Next   ↑↓←→ Move   esc Cancel", "↩ 전환   ⇥ 다음   ↑↓←→ 이동   esc 취소"};
// "%@" takes the keys that move on: with "⌥⇥" the line starts "⌥⇥ Next   ⇧ Back".
// KeyWords::withoutHint can drop a hint by its key, "M" for example, so the key letters stay the
// same in Korean; only the labels are translated.
inline constexpr UiText keyHints {
    "%@ Next   ⇧ Back   W Close   M Minimize   Q Quit app   S Search   esc Cancel",
    "%@ 다음   ⇧ 이전   W 닫기   M 최소화   Q 앱 종료   S 검색   esc 취소"};
inline constexpr UiText closeWindow {"Close window", "창 닫기"};
// The action; minimized below is the state of a window. Korean also tells them apart, "최소화" and
// "최소화됨".
inline constexpr UiText minimize {"Minimize", "최소화"};
inline constexpr UiText quitApp {"Quit app", "앱 종료"};
// The state of a window whose app is hidden, which is not the same as minimized.
inline constexpr UiText hidden {"Hidden", "가려짐"};
inline constexpr UiText minimized {"Minimized", "최소화됨"};
// For an app without an open window; noOpenWindows is the message for an empty list.
inline constexpr UiText noWindow {"No window", "창 없음"};
inline constexpr UiText fullScreen {"Full screen", "전체 화면"};
// With "2" in place of "%@" this reads "Desktop 2". LinuxTexts keeps the placeholder in "Workspace
// %@", so the same filling works for both.
inline constexpr UiText desktopNumber {"Desktop %@", "데스크탑 %@"};

// Update check of a development build.
inline constexpr UiText developmentBuild {"Development build", "개발용 빌드"};
// Explains why a development build offers no update check; developmentBuild is the short heading
// that goes with it.
inline constexpr UiText updatesOnlyInPackagedApp {"Automatic updates work only in the packaged app.",
    "자동 업데이트는 패키지로 배포된 앱에서만 작동합니다."};

// Settings window, later additions, and the key recorder.
inline constexpr UiText onePerApp {"One window per app (the most recent)", "앱마다 창 하나 (가장 최근 창)"};
// Depends on which screen the switcher appears on, so its effect changes with the choice under
// showOn.
inline constexpr UiText onlySwitcherScreen {
    "Only windows on the screen showing the switcher", "전환기가 표시된 화면의 창만"};
inline constexpr UiText order {"Order", "순서"};
inline constexpr UiText recentlyUsedFirst {"Recently used first", "최근 사용 순"};
inline constexpr UiText alphabetical {"Alphabetical", "이름순"};
// One of the three orders, beside recentlyUsedFirst and alphabetical; LinuxTexts calls it "By
// workspace".
inline constexpr UiText byDesktop {"By desktop", "데스크탑별"};
inline constexpr UiText pointerFollowsFocus {
    "Move the pointer to the window you switch to", "전환한 창으로 포인터 이동"};
inline constexpr UiText style {"Style", "스타일"};
inline constexpr UiText previews {"Previews", "미리보기"};
inline constexpr UiText titleList {"Title list", "제목 목록"};
// Concerns the current app's windows only; keyToHold is the label of the modifier.
inline constexpr UiText keyForCurrentAppWindows {"Key for the current app's windows", "현재 앱의 창 전환 키"};
inline constexpr UiText keyRecorderNote {
    "Click a button, then press the key you want.", "버튼을 클릭한 다음 원하는 키를 누르세요."};
// The prompt while a key is awaited; keyRecorderNote explains beforehand how to get there.
inline constexpr UiText pressAKey {"Press a key…", "키를 누르세요…"};
// The bracket warns of a conflict: H otherwise hides the app, and with this setting it moves left.
// J, K and L are not used by keyHints, so H is the one key whose meaning changes.
inline constexpr UiText vimKeys {"Move with H J K L (H moves left instead of hiding the app)",
    "H J K L로 이동 (H는 앱을 가리는 대신 왼쪽으로 이동)"};
inline constexpr UiText automatic {"Automatic", "자동"};
// UpdateTexts has a windowTitle too, with another text, so code that sees both namespaces has to
// qualify the name.
inline constexpr UiText windowTitle {"Window title", "창 제목"};
// The dash with its spaces shows the format itself: app name first, window title after it.
inline constexpr UiText appNameAndWindowTitle {"App name — window title", "앱 이름 — 창 제목"};
inline constexpr UiText appName {"App name", "앱 이름"};
inline constexpr UiText windowNames {"Window names", "창 이름"};
// Speaks of the Dock, so LinuxTexts replaces it with launcher icons. There is no Wayland entry, as
// that wording does not mention X11.
inline constexpr UiText showDockBadges {
    "Show Dock badges (unread counts)", "Dock 배지 표시 (읽지 않은 개수)"};
inline constexpr UiText previewSelected {
    "Show the selected window full size in its place", "선택한 창을 제자리에 실제 크기로 표시"};
inline constexpr UiText exportSettings {"Export Settings…", "설정 내보내기…"};
inline constexpr UiText importSettings {"Import Settings…", "설정 가져오기…"};
// A full sentence that reports success, unlike exportSettings, which is the command and ends in an
// ellipsis.
inline constexpr UiText exported {"Exported.", "내보냈습니다."};
inline constexpr UiText imported {"Imported.", "가져왔습니다."};
// For a chosen file that cannot be taken as settings; imported is its counterpart on success.
inline constexpr UiText notASettingsFile {
    "This is not a Velmora settings file.", "Velmora 설정 파일이 아닙니다."};

// Every text above, in the order of the translation tables.
std::span<const UiText> all();

} // namespace UiTexts

// The update window of a packaged build.
namespace UpdateTexts {

inline constexpr UiText windowTitle {"Software Update", "소프트웨어 업데이트"};
// Shown while the answer is pending; upToDate, versionAvailable and checkFailed word the possible
// outcomes.
inline constexpr UiText checking {"Checking for updates…", "업데이트 확인 중…"};
inline constexpr UiText upToDate {"You're up to date!", "최신 버전입니다!"};
// "%@" takes the version. Korean picks the particle by the last sound, so both forms are written
// as "이(가)": a version ending in 1 (일) would take 이, one ending in 2 (이) would take 가.
inline constexpr UiText newestVersion {
    "Velmora %@ is currently the newest version available.", "Velmora %@이(가) 현재 최신 버전입니다."};
// The general announcement, without a placeholder; versionAvailable is the one that names the
// version.
inline constexpr UiText newVersionAvailable {
    "A new version of Velmora is available!", "새로운 버전의 Velmora를 사용할 수 있습니다!"};
// The Korean "을(를)" again covers versions ending in a consonant or a vowel sound.
inline constexpr UiText versionAvailable {
    "Velmora %@ is now available.", "Velmora %@을(를) 사용할 수 있습니다."};
// The full stop after the placeholder ends the sentence: "1.4" gives "You have 1.4." and the
// version is to be passed without one.
inline constexpr UiText youHave {"You have %@.", "현재 버전은 %@입니다."};
inline constexpr UiText releaseNotes {"Release notes", "릴리스 노트"};
inline constexpr UiText installAndRelaunch {"Install and Relaunch", "설치 후 다시 실행"};
// For a copy that the system's package manager owns: it points to that manager in place of an
// installation from within the program.
inline constexpr UiText installedForSystem {
    "Velmora is installed for the whole system and cannot update itself. Update it with the system's "
    "package manager.",
    "Velmora가 시스템 전체에 설치되어 있어 스스로 업데이트할 수 없습니다. 시스템의 패키지 관리자로 "
    "업데이트하세요."};
inline constexpr UiText downloading {"Downloading update…", "업데이트 다운로드 중…"};
inline constexpr UiText installing {"Installing update…", "업데이트 설치 중…"};
inline constexpr UiText checkFailed {"Update check failed.", "업데이트를 확인하지 못했습니다."};
// Says that the installed version is unchanged; relaunchFailed covers the case where installing
// worked.
inline constexpr UiText installFailed {"The update was not installed.", "업데이트를 설치하지 않았습니다."};
// Here the update is already in place and only the restart failed, so the text asks for a restart
// by hand, not for another attempt at installing.
inline constexpr UiText relaunchFailed {"The update is installed. Quit Velmora and open it again to use it.",
    "업데이트가 설치되었습니다. Velmora를 종료한 뒤 다시 열면 적용됩니다."};
inline constexpr UiText close {"Close", "닫기"};
inline constexpr UiText cancel {"Cancel", "취소"};
// Postpones an offered update, whereas cancel breaks off something under way.
inline constexpr UiText later {"Later", "나중에"};

// Every text above, in the order of the translation tables.
std::span<const UiText> all();

} // namespace UpdateTexts

// What the X11 desktop lacks or holds that keeps Velmora from working: the permissions window's
// explanations of a missing requirement, the notice of a refused shortcut, the no-tray note.
namespace DesktopTexts {

// Speaks of the X display, so WaylandTexts has its own version for the compositor connection.
inline constexpr UiText displayUnreachable {
    "Velmora cannot reach the X display. Start it from within your desktop session.",
    "Velmora가 X 디스플레이에 연결할 수 없습니다. 데스크탑 세션 안에서 실행하세요."};
// The text promises that a new window manager is noticed within two seconds. The interval of that
// check has to stay within it, or the English, the Korean and the translations all need changing.
inline constexpr UiText noWindowManager {
    "No window manager that follows the EWMH standard is running, so Velmora cannot list or raise windows. "
    "Start one (Openbox, Xfwm4, KWin, Mutter and most others are); Velmora notices it within two seconds.",
    "EWMH 표준을 따르는 창 관리자가 실행 중이 아니어서 Velmora가 창을 나열하거나 앞으로 가져올 수 없습니다. "
    "창 관리자를 실행하세요(Openbox, Xfwm4, KWin, Mutter 등 대부분이 해당됩니다). Velmora는 2초 안에 이를 "
    "알아챕니다."};
// Only previews are affected: app icons take their place and switching goes on. The extension is
// part of the X server's setup, hence the advice to relaunch after turning it on.
inline constexpr UiText noCompositeExtension {
    "The X server has no Composite extension, so window previews cannot be drawn and app icons are shown "
    "instead. Turn Composite on in the X server's configuration, then relaunch Velmora.",
    "X 서버에 Composite 확장이 없어 창 미리보기를 그릴 수 없으므로 대신 앱 아이콘이 표시됩니다. X 서버 "
    "설정에서 Composite를 켠 다음 Velmora를 다시 실행하세요."};
// "%@" takes the shortcut, such as "Alt+Tab". What to do about it is left to
// shortcutIsWindowManagers or shortcutIsOtherPrograms.
inline constexpr UiText shortcutTaken {"Velmora cannot use the shortcut %@: another program already uses it.",
    "Velmora가 단축키 %@을(를) 사용할 수 없습니다: 다른 프로그램이 이미 사용 중입니다."};
// "It" refers to the shortcut named in shortcutTaken, so this text makes no sense on its own.
// WaylandTexts replaces it, as the binding there belongs to the compositor.
inline constexpr UiText shortcutIsWindowManagers {
    "It is your window manager's own window switching. Turn that shortcut off in the window manager's "
    "keyboard settings, or choose another shortcut for Velmora, then launch Velmora again.",
    "창 관리자 자체의 창 전환 기능입니다. 창 관리자의 키보드 설정에서 그 단축키를 끄거나 Velmora에 다른 "
    "단축키를 지정한 다음 Velmora를 다시 실행하세요."};
// The advice when the holder is some other program, which the text cannot name. It too needs the
// shortcut mentioned before it.
inline constexpr UiText shortcutIsOtherPrograms {
    "Free it in the settings of the program that uses it, or choose another shortcut for Velmora, then "
    "launch Velmora again.",
    "그 단축키를 사용하는 프로그램의 설정에서 해제하거나 Velmora에 다른 단축키를 지정한 다음 Velmora를 다시 "
    "실행하세요."};
// The lowercase velmora is the command to type and stays as it is in Korean. Launching it a second
// time opens the settings of the running program, which is the way in without an icon.
inline constexpr UiText noSystemTray {"This desktop has no system tray, so Velmora shows no icon. To open "
                                      "its settings, launch velmora again while it runs.",
    "이 데스크탑에는 시스템 트레이가 없어 Velmora 아이콘이 표시되지 않습니다. 설정을 열려면 실행 중에 "
    "velmora를 한 번 더 실행하세요."};
// Names X11, which would be wrong on Wayland; WaylandTexts says "Linux desktop" instead.
inline constexpr UiText aboutLine {
    "A keyboard window switcher for the X11 desktop, made by the Velmora developers.",
    "X11 데스크탑을 위한 키보드 창 전환기로, Velmora 개발자들이 만들었습니다."};

// Every text above, in the order of the translation tables.
std::span<const UiText> all();

} // namespace DesktopTexts

// A Linux desktop's words in place of the macOS ones: with Wording::linuxDesktop each of these is shown
// wherever the UiTexts text it stands in for would be. The tables translate them like any other text.
namespace LinuxTexts {

// The constants here carry the names of the UiTexts they replace, which makes the pairs easy to
// check. The name alone does nothing: a text takes effect only through its pair in the replacement
// list.
inline constexpr UiText permissionsMenuItem {"Requirements…", "요구 사항…"};
inline constexpr UiText accessibilityNeeded {"No window manager found", "창 관리자를 찾을 수 없습니다"};
inline constexpr UiText permissionsTitle {
    "What Velmora needs from the desktop", "Velmora가 데스크탑에 필요로 하는 것"};
inline constexpr UiText accessibilityRequired {"Window manager (required)", "창 관리자 (필수)"};
// Describes the requirement in general, whether or not it is met; DesktopTexts::noWindowManager is
// the text for when it is missing.
inline constexpr UiText accessibilityUse {
    "A running window manager that follows the EWMH standard (Openbox, Xfwm4, KWin, Mutter and most "
    "others) lets Velmora list the windows and bring the chosen one forward.",
    "EWMH 표준을 따르는 창 관리자(Openbox, Xfwm4, KWin, Mutter 등 대부분)가 실행 중이어야 Velmora가 창을 "
    "나열하고 선택한 창을 앞으로 가져올 수 있습니다."};
inline constexpr UiText screenRecordingOptional {"Composite extension (optional)", "Composite 확장 (선택)"};
inline constexpr UiText screenRecordingUse {
    "The X server's Composite extension lets Velmora draw window previews. Nothing is saved or sent "
    "anywhere. Without it you get app icons.",
    "X 서버의 Composite 확장이 있으면 Velmora가 창 미리보기를 그릴 수 있습니다. 아무것도 저장하거나 "
    "전송하지 않습니다. 없으면 앱 아이콘이 표시됩니다."};
// Replaces a hint about System Settings with a statement about the program itself, so it holds
// only while the requirements are checked again at such intervals.
inline constexpr UiText changeInSystemSettings {
    "Velmora looks at these again every few seconds.", "Velmora는 몇 초마다 이 항목을 다시 확인합니다."};
inline constexpr UiText allowed {"Available", "사용 가능"};
// Leads to an explanation, since there is no permission dialog to open as with "Allow…".
inline constexpr UiText allow {"What to do…", "해결 방법…"};
// Alt+Tab is written out, not filled in, so the sentence names that shortcut whatever keys are
// chosen.
inline constexpr UiText replacesBuiltInSwitcher {
    "Velmora takes over the window manager's own Alt+Tab while it runs. Quitting Velmora gives it back.",
    "Velmora가 실행되는 동안 창 관리자 자체의 Alt+Tab을 대신합니다. Velmora를 종료하면 원래대로 "
    "돌아옵니다."};
inline constexpr UiText hiddenAppsWindows {
    "Windows of apps hidden with H in the switcher", "전환기에서 H로 가린 앱의 창"};
inline constexpr UiText otherDesktopsWindows {"Windows on other workspaces", "다른 작업 공간의 창"};
inline constexpr UiText showingAppIcons {"Showing app icons: the X server has no Composite extension.",
    "앱 아이콘을 표시하는 중: X 서버에 Composite 확장이 없습니다."};
inline constexpr UiText showMenuBarIcon {"Show icon in the system tray", "시스템 트레이에 아이콘 표시"};
inline constexpr UiText menuBarIconHiddenNote {
    "With the icon hidden, launch Velmora again to get this window.",
    "아이콘을 가린 상태에서는 Velmora를 한 번 더 실행하면 이 창이 나타납니다."};
// Same layout as the macOS line, three spaces between hints, but with key names in place of the
// symbols ↩ and ⇥.
inline constexpr UiText searchKeyHints {
    "Enter Switch   Tab Next   ↑↓←→ Move   Esc Cancel", "Enter 전환   Tab 다음   ↑↓←→ 이동   Esc 취소"};
// The trigger key's name goes in place of both "%@": "Tab Next   Shift+Tab Back".
inline constexpr UiText keyHints {
    "%@ Next   Shift+%@ Back   W Close   M Minimize   Q Quit app   S Search   Esc Cancel",
    "%@ 다음   Shift+%@ 이전   W 닫기   M 최소화   Q 앱 종료   S 검색   Esc 취소"};
// Keeps the one "%@" of the text it replaces, because the caller fills in the number without
// knowing which wording it got.
inline constexpr UiText desktopNumber {"Workspace %@", "작업 공간 %@"};
inline constexpr UiText byDesktop {"By workspace", "작업 공간별"};
inline constexpr UiText showDockBadges {
    "Show unread counts from launcher icons", "실행기 아이콘의 읽지 않은 개수 표시"};

// Every text above, in the order of the translation tables.
std::span<const UiText> all();
// The Linux text that stands in for the UiTexts text with this English text; null when none does.
const UiText* replacing(std::string_view english);

} // namespace LinuxTexts

// A Wayland desktop's words where the Linux desktop's speak of X11: with Wording::waylandDesktop each
// replacement is shown in place of the UiTexts or DesktopTexts text it stands in for (before any
// LinuxTexts counterpart). What the Wayland backend checks is the compositor and its protocols: wlr
// foreign-toplevel management and layer-shell to list windows and show the panel, wlr-screencopy and
// sway's window positions for previews.
namespace WaylandTexts {

// Replaces the macOS text directly; the LinuxTexts wording about a window manager would be
// misleading here.
inline constexpr UiText accessibilityNeeded {
    "No supported compositor found", "지원되는 컴포지터를 찾을 수 없습니다"};
inline constexpr UiText accessibilityRequired {"Compositor support (required)", "컴포지터 지원 (필수)"};
// Lists what the two protocols make possible: the windows and raising them, and the panel. The
// compositor names are examples and are repeated in noWindowManager, so the two lists should
// change together.
inline constexpr UiText accessibilityUse {
    "A compositor that offers the wlr foreign-toplevel management and layer-shell protocols (sway, labwc, "
    "river, Wayfire, Hyprland) lets Velmora list the windows, show its panel and bring the chosen window "
    "forward.",
    "wlr foreign-toplevel management 프로토콜과 layer-shell 프로토콜을 제공하는 컴포지터(sway, labwc, river, "
    "Wayfire, Hyprland)여야 Velmora가 창을 나열하고, 패널을 표시하고, 선택한 창을 앞으로 가져올 수 "
    "있습니다."};
inline constexpr UiText screenRecordingOptional {"Screen capture (optional)", "화면 캡처 (선택)"};
// Previews need two things, screen capture and the position of each window. noScreenCapture and
// noWindowPositions explain the lack of the one or the other.
inline constexpr UiText screenRecordingUse {
    "Screen capture through the compositor's wlr-screencopy protocol lets Velmora draw window previews (on "
    "sway, which tells where each window is). Nothing is saved or sent anywhere. Without it you get app "
    "icons.",
    "컴포지터의 wlr-screencopy 프로토콜로 화면을 캡처할 수 있으면 Velmora가 창 미리보기를 그릴 수 "
    "있습니다(각 "
    "창의 위치를 알려 주는 sway에서). 아무것도 저장하거나 전송하지 않습니다. 없으면 앱 아이콘이 표시됩니다."};
// The command stays as written in every language: it is what the user copies into the configuration.
inline constexpr UiText replacesBuiltInSwitcher {
    "Velmora's shortcut is a key binding of the compositor. On sway Velmora sets it while it runs and puts "
    "back your own binding of those keys when it quits; elsewhere add a line such as bindsym Mod1+Tab exec "
    "velmora --trigger next (or the compositor's equivalent) to its configuration.",
    "Velmora의 단축키는 컴포지터의 키 바인딩입니다. sway에서는 Velmora가 실행되는 동안 직접 설정하고, 종료할 "
    "때 그 키에 대한 사용자의 바인딩을 되돌려 놓습니다. 다른 컴포지터에서는 설정 파일에 bindsym Mod1+Tab "
    "exec "
    "velmora --trigger next 같은 줄(또는 그 컴포지터에 맞는 형식)을 추가하세요."};
inline constexpr UiText showingAppIcons {
    "Showing app icons: the compositor offers no screen capture Velmora can use.",
    "앱 아이콘을 표시하는 중: 컴포지터가 Velmora가 사용할 수 있는 화면 캡처를 제공하지 않습니다."};
inline constexpr UiText displayUnreachable {
    "Velmora cannot reach the Wayland compositor. Start it from within your desktop session.",
    "Velmora가 Wayland 컴포지터에 연결할 수 없습니다. 데스크탑 세션 안에서 실행하세요."};
// Says "both" because either protocol missing is enough to stop the program from working; one
// alone does not help.
inline constexpr UiText noWindowManager {
    "The compositor does not offer both the wlr foreign-toplevel management and layer-shell protocols, so "
    "Velmora cannot list or raise windows or show its panel. Use a compositor that offers both (sway, labwc, "
    "river, Wayfire, Hyprland).",
    "컴포지터가 wlr foreign-toplevel management 프로토콜과 layer-shell 프로토콜을 모두 제공하지는 않아 "
    "Velmora가 창을 나열하거나 앞으로 가져오거나 패널을 표시할 수 없습니다. 둘 다 제공하는 컴포지터(sway, "
    "labwc, river, Wayfire, Hyprland)를 사용하세요."};
// Follows the sentence of shortcutTaken, as the X11 version does, but sends the user to the
// compositor's configuration.
inline constexpr UiText shortcutIsWindowManagers {
    "It is one of your compositor's own key bindings. Remove that binding from the compositor's "
    "configuration, or choose another shortcut for Velmora, then launch Velmora again.",
    "컴포지터 자체의 키 바인딩입니다. 컴포지터 설정에서 그 바인딩을 지우거나 Velmora에 다른 단축키를 지정한 "
    "다음 Velmora를 다시 실행하세요."};
inline constexpr UiText aboutLine {
    "A keyboard window switcher for the Linux desktop, made by the Velmora developers.",
    "Linux 데스크탑을 위한 키보드 창 전환기로, Velmora 개발자들이 만들었습니다."};
// What is missing for window previews, which only Wayland can lack: these stand in for nothing.
inline constexpr UiText noScreenCapture {
    "The compositor offers no screen capture (the wlr-screencopy protocol), so window previews cannot be "
    "drawn and app icons are shown instead. Compositors based on wlroots, such as sway, offer it.",
    "컴포지터가 화면 캡처(wlr-screencopy 프로토콜)를 제공하지 않아 창 미리보기를 그릴 수 없으므로 대신 앱 "
    "아이콘이 표시됩니다. sway 같은 wlroots 기반 컴포지터는 이를 제공합니다."};
// Applies when capture may work but the compositor does not tell where windows are: without a
// position there is no area to cut out, so icons are shown even though the screen can be captured.
inline constexpr UiText noWindowPositions {
    "Window previews are cut out of a screen capture where the windows are, and only sway tells Velmora "
    "where they are. On this compositor app icons are shown instead.",
    "창 미리보기는 화면 캡처에서 각 창이 있는 자리를 잘라 만드는데, 창의 위치를 Velmora에 알려 주는 것은 "
    "sway뿐입니다. 이 컴포지터에서는 대신 앱 아이콘이 표시됩니다."};

// Every text above, in the order of the translation tables.
std::span<const UiText> all();
// The Wayland text that stands in for the UiTexts or DesktopTexts text with this English text; null
// when none does.
const UiText* replacing(std::string_view english);

} // namespace WaylandTexts

} // namespace velmora
