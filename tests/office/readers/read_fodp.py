"""Reads the slides of a flat ODF presentation that LibreOffice wrote: per page, each frame's
presentation class and its paragraphs (list items included) in order."""
import json
import sys
import xml.etree.ElementTree as ET

NS = {
    "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
    "presentation": "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
}


def paragraph_text(element):
    parts = [element.text or ""]
    for child in element:
        tag = child.tag.split("}")[1]
        if tag == "line-break":
            parts.append("\n")
        elif tag == "tab":
            parts.append("\t")
        elif tag == "s":
            parts.append(" " * int(child.get("{%s}c" % NS["text"], "1")))
        else:
            parts.append(paragraph_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


root = ET.parse(sys.argv[1]).getroot()
pages = []
for page in root.iter("{%s}page" % NS["draw"]):
    frames = []
    for frame in page.findall("draw:frame", NS):
        box = frame.find("draw:text-box", NS)
        paragraphs = [] if box is None else [paragraph_text(p) for p in box.iter("{%s}p" % NS["text"])]
        frames.append({"class": frame.get("{%s}class" % NS["presentation"]), "paragraphs": paragraphs})
    pages.append({"frames": frames})
print(json.dumps(pages, ensure_ascii=False))
