"""A generated page of Bootstrap 4 components for the cascade checks and the benchmark.

page(n, seed) answers HTML with about n elements: a navbar, then cards, forms, tables, alerts,
buttons, lists and grid rows with Bootstrap's classes, nested as Bootstrap's documentation nests
them, repeated until the count is reached.
"""
import random

SHEETS = ["bootstrap.css", "bootstrap.min.css", "bootstrap-grid.css", "bootstrap-reboot.css"]
FOLDER = "/usr/share/javascript/bootstrap4/css"

# Bootstrap's "reboot" comes with the page; the browser's own sheet below it is this small one.
BROWSER_SHEET = """
html, address, blockquote, body, div, dl, form, h1, h2, h3, h4, h5, h6, ol, p, pre, table, ul,
section, nav, header, footer { display: block }
li { display: list-item } table { display: table } td, th { display: table-cell }
tr { display: table-row } span, a, b, i, em, strong, small, label { display: inline }
h1 { font-size: 2em; margin: .67em 0 } p { margin: 1em 0 } b, strong { font-weight: bold }
a:link { color: blue; text-decoration: underline } [hidden] { display: none }
"""

COLORS = ["primary", "secondary", "success", "danger", "warning", "info", "light", "dark"]


def page(n, seed=1):
    rng = random.Random(seed)
    out = ['<!doctype html><html lang="en"><head><title>t</title></head><body>']
    count = [4]

    def el(tag, cls="", inner="", attrs=""):
        count[0] += 1
        c = ' class="%s"' % cls if cls else ""
        return "<%s%s%s>%s</%s>" % (tag, c, attrs, inner, tag)

    def navbar():
        items = "".join(el("li", "nav-item" + (" active" if i == 0 else ""),
                           el("a", "nav-link", "Item %d" % i, ' href="#"')) for i in range(4))
        return el("nav", "navbar navbar-expand-lg navbar-light bg-light",
                  el("a", "navbar-brand", "Brand", ' href="#"') +
                  el("div", "collapse navbar-collapse", el("ul", "navbar-nav mr-auto", items)))

    def card():
        c = rng.choice(COLORS)
        return el("div", "col-md-4", el("div", "card text-%s border-%s mb-3" % (c, c),
                  el("div", "card-header", "Header") +
                  el("div", "card-body", el("h5", "card-title", "Title") +
                     el("p", "card-text", "Some text " + el("small", "text-muted", "muted")) +
                     el("a", "btn btn-%s btn-sm" % c, "Go", ' href="#"'))))

    def form():
        groups = "".join(el("div", "form-group",
                            el("label", "", "Field %d" % i, ' for="f%d"' % i) +
                            el("input", "form-control" + (" is-invalid" if i == 2 else ""), "",
                               ' id="f%d" type="text"' % i) +
                            el("small", "form-text text-muted", "help")) for i in range(3))
        check = el("div", "form-check", el("input", "form-check-input", "", ' type="checkbox" checked') +
                   el("label", "form-check-label", "Check"))
        return el("form", "col-12", groups + check + el("button", "btn btn-primary", "Submit", ' type="submit"') +
                  el("button", "btn btn-outline-secondary", "No", ' disabled'))

    def table():
        head = el("thead", "thead-dark", el("tr", "", "".join(el("th", "", "H%d" % i, ' scope="col"') for i in range(4))))
        rows = "".join(el("tr", rng.choice(["", "table-active", "table-%s" % rng.choice(COLORS)]),
                          "".join(el("td", "", str(r * 4 + c)) for c in range(4))) for r in range(5))
        return el("div", "col-12 table-responsive", el("table", "table table-striped table-hover table-sm",
                  head + el("tbody", "", rows)))

    def alerts():
        return el("div", "col-12", "".join(el("div", "alert alert-%s d-flex justify-content-between" % c,
                  el("span", "", "Alert " + el("a", "alert-link", "link", ' href="#"')) +
                  el("span", "badge badge-pill badge-%s" % c, "4"), ' role="alert"') for c in rng.sample(COLORS, 3)))

    def lists():
        items = "".join(el("li", "list-group-item d-flex" + (" active" if i == 1 else ""),
                           "Item " + el("span", "badge badge-primary ml-auto", str(i))) for i in range(5))
        return el("div", "col-sm-6 col-lg-3", el("ul", "list-group", items)) + \
            el("div", "col-sm-6 col-lg-3 d-none d-md-block", el("div", "btn-group", "".join(
                el("button", "btn btn-secondary", str(i), ' type="button"') for i in range(3))))

    parts = [card, form, table, alerts, lists]
    out.append(navbar())
    while count[0] < n:
        row = "".join(rng.choice(parts)() for _ in range(rng.randint(2, 4)))
        out.append(el("div", "container" + rng.choice(["", "-fluid"]), el("div", "row", row)))
    out.append("</body></html>")
    return "".join(out)
