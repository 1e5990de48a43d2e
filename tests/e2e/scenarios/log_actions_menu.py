"""The entries of a log tab's "Действия ▾" menu are exposed over AT-SPI like those of the main
menus: items of a menu under the button, named by their text, before the menu ever opened,
and shown once the button opens it."""

ENTRIES = ["Индексирование", "Перенос строк", "Скрыть начало", "Показать весь файл", "Удалить начало…"]


def under_button(s, app):
    """The objects below the button "Действия" in the accessible tree (walked depth first)."""
    tree = s.accessible_tree(app)
    for i, node in enumerate(tree):
        if node["name"] == "Действия" and "button" in node["role"]:
            below = []
            for child in tree[i + 1:]:
                if child["depth"] <= node["depth"]:
                    break
                below.append(child)
            return below
    return []


def entries(s, app, shown=False):
    return [n["name"] for n in under_button(s, app)
            if n["role"].endswith("menu item") and n["name"] and (n["showing"] or not shown)]


def scenario(s):
    log = s.write_file("menu.log", "".join(f"2026-12-14 10:00:00 [INFO] line {i:04d}\n" for i in range(300)))
    app = s.start_app(str(log))
    window = s.wait_for_window("menu.log — Velkaris", app)
    s.wait_for_accessible(app, "Строк на странице · 80")

    s.wait_until(lambda: entries(s, app) == ENTRIES, "the menu's entries under its button",
                 detail=lambda: repr(under_button(s, app)))

    s.click_accessible(app, "Действия")
    s.wait_for_menus(app, 1)
    s.wait_until(lambda: entries(s, app, shown=True) == ENTRIES, "the open menu's entries shown",
                 detail=lambda: repr(under_button(s, app)))
    s.key(window, "Escape")
    s.wait_for_menus(app, 0)
    s.check_quiet(app)
