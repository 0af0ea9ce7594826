"""Prints what python-docx finds in a .docx: each paragraph's style name and text, and the title property."""
import json
import sys

import docx

document = docx.Document(sys.argv[1])
print(json.dumps({
    "paragraphs": [{"style": p.style.name, "text": p.text} for p in document.paragraphs],
    "core_title": document.core_properties.title,
}, ensure_ascii=False))
