# Sourced by the end-to-end scripts that drive the tree pane and the script
# editor, once app-driver.sh is sourced and $tree_driver (the tree_driver
# program) is set: the tree read back, a menu of the menu bar, an item's
# context menu, and the count of open script editors.
tree() { wine_run "$tree_driver" "$@" 2>/dev/null | tr -d '\r'; }

# Opens a menu of the menu bar with a click and picks an item with keys.
menu() {
    local point
    point="$(tree menu-point "$1")" || fail "no menu $1"
    shift
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
    sleep 0.7
    xdotool key "$@"
    sleep 0.5
}
# Right-clicks a tree item and picks a menu item by its letter.
tree_menu() {
    local path="$1" key="$2" point
    point="$(tree tree-point "$path")" || fail "no tree item $path"
    # shellcheck disable=SC2086
    xdotool mousemove $point click 3
    sleep 0.7
    xdotool key "$key"
    sleep 0.5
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
