"""Edits of a coefficient file's lines, for the tests of the files the
generators and the readers refuse: each function returns a change, which
edits a list of the file's lines in place.  A row is named by its first
fields ("g 1 0")."""


def row(lines, name):
    (i,) = [i for i, line in enumerate(lines) if line.split()[:len(name.split())] == name.split()]
    return i


def value(name, field, text):
    def change(lines):
        i = row(lines, name)
        fields = lines[i].split()
        fields[field] = text
        lines[i] = " ".join(fields) + "\n"
    return change


def deleted(name):
    def change(lines):
        del lines[row(lines, name)]
    return change


def doubled(name):
    def change(lines):
        i = row(lines, name)
        lines.insert(i, lines[i])
    return change


def swapped(first, second):
    def change(lines):
        i, j = row(lines, first), row(lines, second)
        lines[i], lines[j] = lines[j], lines[i]
    return change


def appended(text):
    def change(lines):
        lines.append(text)
    return change


def cut_after(name):
    def change(lines):
        del lines[row(lines, name) + 1:]
    return change
