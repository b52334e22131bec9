# Sourced by the end-to-end scripts that drive the tree pane and the script
# editor, once app-driver.sh is sourced and $tree_driver (the tree_driver
# program) is set: the tree read back, a menu of the menu bar, an item's
# context menu, and the count of open script editors.
tree() { wine_run "$tree_driver" "$@" 2>/dev/null | tr -d '\r'; }

# Picks a menu item with keys once the menu that a click opened is there,
# and waits until the menu has closed.
pick_in_menu() {
    poll_for yes menu_state || fail "no menu opened ($1)"
    shift
    xdotool key "$@"
    poll_for no menu_state || fail "the menu stayed open after $*"
}
# Opens a menu of the menu bar with a click and picks an item with keys.
menu() {
    local point
    point="$(tree menu-point "$1")" || fail "no menu $1"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the menu $1 is not on the screen"
    pick_in_menu "$@"
}
# Right-clicks a tree item and picks a menu item by its letter.
tree_menu() {
    local path="$1" key="$2" point
    point="$(tree tree-point "$path")" || fail "no tree item $path"
    # shellcheck disable=SC2086
    click_at 3 $point || fail "the tree item $path is not on the screen"
    pick_in_menu "$path" "$key"
}
# Clicks the first script editor's button open, save-as, ok, cancel or run.
editor_click() {
    local point
    point="$(tree editor-point "$1")" || fail "no button $1 in the script editor"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the script editor's $1 is not on the screen"
}
# Clicks the button TEXT (as shown) of the dialog CAPTION once it shows.
press_button() {
    local point
    point="$(tree button-point "$1" "$2")" || return 1
    # shellcheck disable=SC2086
    click_at 1 $point
}
has_item() { tree tree | grep -qxF "$1"; }
wait_item() {
    for _ in $(seq 1 30); do has_item "$1" && return 0; sleep 0.2; done
    fail "the tree does not show $1: $(tree tree | tr '\n' '|')"
}
wait_no_item() {
    for _ in $(seq 1 30); do has_item "$1" || return 0; sleep 0.2; done
    fail "the tree still shows $1"
}
wait_editors() { poll_for "$1" tree editors || fail "$2: expected $1 script editor(s), found $polled"; }
