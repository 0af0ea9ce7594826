#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/ (seed-* files; regress-* files are
inputs that once failed and are kept by hand), and into slow/<target>/ the inputs only replayed. Office seeds come from python-docx and openpyxl, and from
the program's own writers when their output is passed as --house <folder> (house.docx, slides.pptx).
Run with Debian's python3: /usr/bin/python3 tests/fuzz/make_seeds.py [--house DIR]"""
import base64, io, json, os, subprocess, sys, tempfile, zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
# Inputs too slow to fuzz from (seconds each under the sanitizers): replayed by the tests only.
SLOW = os.path.join(HERE, "slow")


def put(target, name, data, root=CORPUS):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as out:
        out.write(data)


def dumps(value):
    return json.dumps(value, ensure_ascii=False, indent=2)


def request(method, path, headers, body=b""):
    if isinstance(body, str):
        body = body.encode("utf-8")
    lines = [f"{method} {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in headers]
    if body:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


LOCAL = [("Host", "127.0.0.1:8765"), ("X-Kivo-Token", "Zx8w3v"), ("Content-Type", "application/json")]

# The shared head reader and the local frame.
put("http_head", "get-status", request("GET", "/api/status?x=1#top", [("Host", "127.0.0.1:8765"), ("Accept", "*/*")]))
put("http_head", "folded-lf", b"GET /assets/app.js HTTP/1.0\nUser-Agent: a\n  b\nAccept: */*\n\n")
put("http_head", "post-chat", request("POST", "/api/chat", LOCAL, '{"message":"你好"}'))
# Heads the reader hands the parser in a changed form: control bytes and '%' in the target, framing fields
# (and a name like their stand-in), a bare LF.
put("http_head", "changed-forms", b"POST /a%41\x1b[2J?q=%0d HTTP/1.1\r\ncontent-length: 2\r\n"
    b"Kivo-Frame-Content-Length: 9\nTransfer-Encoding: chunked\r\n\r\n{}")
put("local_request", "post-chat", request("POST", "/api/chat", LOCAL,
    json.dumps({"session_id": "a1b2", "message": "写一份周报", "attachments": []}, ensure_ascii=False)))
put("local_request", "patch-settings", request("PATCH", "/api/settings", LOCAL, '{"model":"gpt-5","write_policy":"ask"}'))
put("local_request", "static-asset", request("GET", "/assets/app.js", [("Host", "127.0.0.1:8765")]))
put("local_request", "static-escape", request("GET", "/up/secret.txt", [("Host", "127.0.0.1:8765")]))
put("local_request", "bad-utf8", request("POST", "/api/chat", LOCAL, b'{"message":"\xe4\xbd"}'))

# The account service.
ACCOUNT = [("Host", "127.0.0.1:8790"), ("Content-Type", "application/json")]
put("account_request", "register", request("POST", "/api/auth/register", ACCOUNT,
    '{"username":"alice","password":"correct horse 9","device_name":"办公室电脑"}'))
put("account_request", "login", request("POST", "/api/auth/login", ACCOUNT, '{"username":"alice","password":"correct horse 9"}'))
put("account_request", "refresh", request("POST", "/api/auth/refresh", ACCOUNT, '{"refresh_token":"rt_abc"}'))
# "@access@" and "@refresh@" stand for the tokens of the account the target registers first.
put("account_request", "devices", request("GET", "/api/account/devices", ACCOUNT + [("Authorization", "Bearer @access@")]))
put("account_request", "refresh-real", request("POST", "/api/auth/refresh", ACCOUNT, '{"refresh_token":"@refresh@"}'))
put("account_request", "key-bindings", request("POST", "/api/account/key-bindings", ACCOUNT + [("Authorization", "Bearer @access@")],
    '{"device_id":"d1","public_key":"AAAA","label":"笔记本"}'))
put("account_request", "legal", request("POST", "/api/account/legal/accept", ACCOUNT + [("Authorization", "Bearer @access@")],
    '{"version":"2026-01"}'))
put("account_request", "diagnostics", request("POST", "/api/account/diagnostics", ACCOUNT + [("Authorization", "Bearer @access@")],
    '{"report":{"version":"5.0.2","errors":[]}}'))
put("account_request", "revoke-others", request("POST", "/api/account/devices/revoke-others", ACCOUNT + [("Authorization", "Bearer @access@")]))
put("account_request", "release", request("GET", "/api/releases/latest?channel=stable&platform=windows-x64", ACCOUNT))
put("account_request", "chunked", b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")

# The store's files, as the program writes them.
NOW = "2026-03-04T05:06:07.123456+00:00"
session = {
    "id": "a1b2c3d4e5f60718293a4b5c6d7e8f90", "title": "周报", "created_at": NOW, "updated_at": NOW,
    "history": [
        {"role": "user", "content": "帮我写周报"},
        {"role": "assistant", "content": "", "tool_calls": [{"id": "call_1", "type": "function",
            "function": {"name": "write_file", "arguments": "{\"path\": \"周报.md\"}"}}]},
        {"role": "tool", "tool_call_id": "call_1", "name": "write_file", "content": "已写入"},
        {"role": "user", "content": [{"type": "text", "text": "看图"},
            {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}}]},
        {"role": "assistant", "content": "好的。"},
    ],
}
put("store_sessions", "session", dumps(session))
put("store_sessions", "legacy-title", dumps({"id": "b1", "title": "New conversation", "history": []}))
put("session_scan", "session", dumps(session))
put("session_scan", "compact", json.dumps(session, ensure_ascii=True, separators=(",", ":")))
put("session_scan", "escapes", '{"id":"a\\u0031","title":"\\ud83d\\ude00 x","created_at":1.5e3,"history":[[],{}]}')
put("store_settings", "settings", dumps({"provider_id": "openai", "model": "gpt-5", "api_key": "", "workspace": "/home/u/项目",
    "read_policy": "ask", "write_policy": "always", "shell_policy": "ask", "theme": "dark", "skills": {"docx": True}}))
put("store_memories", "memories", dumps([{"id": "m1", "title": "称呼", "content": "叫我小王", "enabled": True,
    "created_at": NOW, "updated_at": NOW}, {"id": "m2", "title": "语言", "content": "中文", "enabled": False,
    "created_at": NOW, "updated_at": "2026-01-01T00:00:00+00:00"}]))
put("store_memories", "mixed", '[{"id":"m1","updated_at":3},{"id":"m2","updated_at":"x"},null,{"updated_at":null}]')
put("store_skills", "skill", dumps({"id": "a1b2c3d4e5f60718293a4b5c6d7e8f90", "name": "会议纪要", "description": "整理会议记录",
    "instructions": "按议题整理。", "installed_at": NOW, "enabled": True}))
put("store_schedules", "schedules", dumps([{"id": "s1", "title": "日报", "prompt": "总结今天", "enabled": True,
    "repeat": "daily", "time": "18:00", "next_run_at": "2026-03-04T10:00:00+00:00", "created_at": NOW, "updated_at": NOW},
    {"id": "s2", "title": "周报", "next_run_at": None}]))
put("store_versions", "record", dumps({"id": "20260102T030405123456-ab12cd", "path": "docs/report.txt",
    "created_at": NOW, "size": 8, "file": "20260102T030405123456-ab12cd.txt"}))
put("store_versions", "record-outside", dumps({"id": "20260102T030405123456-ab12cd", "path": "docs/report.txt",
    "created_at": NOW, "size": 8, "file": "../../../outside.txt"}))

# Start-up configuration.
put("config_toml", "full", '[model]\nname = "gpt-5"\nbase_url = "https://api.openai.com/v1"\napi_key = "sk-x"\n\n'
    '[permissions]\nread = "always"\nwrite = "ask"\nshell = "never"\n\n[runtime]\nmax_steps = 40\ncommand_timeout = 60\n'
    'max_output_chars = 20000\n')
put("config_toml", "odd", '[runtime]\nmax_steps = "1_000"\n[model]\nname = """多行\n名称"""\n')

for i, text in enumerate(["2026-03-04T05:06:07.123456+00:00", "2026-03-04", "20260304T050607Z", "2026-03-04 05:06:07,5-08:30",
                          "2024-02-29T23:59:59+23:59"]):
    put("iso_time", f"{i}", text)

png = base64.b64encode(b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00").decode()
put("data_url", "png", "image/png\ndata:image/png;base64," + png)
put("data_url", "wav", "audio/wav\ndata:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEA")
put("data_url", "case", "IMAGE/JPEG\ndata:image/jpeg;base64,/9j/4AAQ")

# Model answers.
put("chat_answer", "tool-call", json.dumps({"id": "chatcmpl-1", "object": "chat.completion", "choices": [{"index": 0,
    "message": {"role": "assistant", "content": None, "tool_calls": [{"id": "call_1", "type": "function",
    "function": {"name": "list_files", "arguments": "{\"path\":\".\"}"}}]}, "finish_reason": "tool_calls"}],
    "usage": {"prompt_tokens": 10, "completion_tokens": 5}}))
put("chat_answer", "text", json.dumps({"choices": [{"message": {"role": "assistant", "content": "你好！"}}]}, ensure_ascii=False))
put("anthropic_answer", "tool-use", json.dumps({"id": "msg_1", "type": "message", "role": "assistant", "content": [
    {"type": "text", "text": "我来查看。"}, {"type": "tool_use", "id": "toolu_1", "name": "read_file",
    "input": {"path": "a.txt"}}], "stop_reason": "tool_use"}, ensure_ascii=False))
put("anthropic_answer", "text", json.dumps({"content": [{"type": "text", "text": "好"}, {"type": "thinking", "thinking": "…"}]}))
put("model_pages", "openai", json.dumps({"object": "list", "data": [{"id": "gpt-5", "object": "model"}, {"id": "gpt-5-mini"}]}))
put("model_pages", "anthropic-pages", json.dumps({"data": [{"id": "claude-x", "display_name": "Claude X"}], "has_more": True,
    "last_id": "claude-x"}) + "\f" + json.dumps({"data": [{"id": "claude-y"}], "has_more": False}))
put("model_pages", "gemini-pages", json.dumps({"models": [{"name": "models/gemini-pro", "displayName": "Gemini Pro"}],
    "nextPageToken": "p2"}) + "\f" + json.dumps({"models": ["models/gemini-flash"]}))
put("model_pages", "links", json.dumps({"data": ["a", "b"], "links": {"next": "/v1/models?page=2"}}) + "\f" + json.dumps(["c"]))

# Mail.
put("rfc2047", "headers", "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\nSubject: =?GB2312?Q?=D6=DC=B1=A8?= =?UTF-8?Q?_x?=\r\n"
    " folded\r\nTo: a@example.com\r\n")
put("rfc2047", "iso2022", "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= and =?utf-8?q?caf=C3=A9?=\r\n")
fetch_headers = "From: =?UTF-8?B?5byg5LiJ?= <z@example.com>\r\nSubject: hi\r\nDate: Tue, 3 Mar 2026 10:00:00 +0800\r\n\r\n"
put("imap_reply", "session", "* OK [READ-ONLY] ok\r\n* 3 EXISTS\r\nK1 OK EXAMINE done\r\n"
    "* SEARCH 1 2 3\r\nK1 OK SEARCH done\r\n"
    f"* 3 FETCH (BODY[HEADER.FIELDS (FROM TO SUBJECT DATE MESSAGE-ID)] {{{len(fetch_headers.encode())}}}\r\n{fetch_headers})\r\nK1 OK FETCH done\r\n")
put("imap_reply", "no", "* BAD x\r\nK1 NO [NONEXISTENT] missing\r\n")

# Release manifest, signed with a throw-away key whose public half the target holds.
PUBLIC_KEY = os.environ.get("KIVO_FUZZ_SEED_KEY")


def signed_release(private_pem, release):
    fields = ["channel", "platform", "version", "download_url", "sha256", "notes", "mandatory", "published_at"]
    payload = json.dumps({k: release[k] for k in fields}, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "key.pem"); msg = os.path.join(tmp, "msg")
        open(key, "w").write(private_pem); open(msg, "wb").write(payload.encode())
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", msg], check=True,
                             capture_output=True).stdout
    release = dict(release); release["signature"] = base64.b64encode(sig).decode()
    return release


release = {"channel": "stable", "platform": "windows-x64", "version": "5.1.0-rc.1",
           "download_url": "https://downloads.example/Kivo-Setup-5.1.0.exe", "sha256": "ab" * 32,
           "notes": "修复若干问题", "mandatory": False, "published_at": "2026-03-01T00:00:00+00:00"}
private_pem = os.environ.get("KIVO_FUZZ_SEED_PRIVATE_PEM")
if private_pem:
    put("release_manifest", "signed", json.dumps({"available": True, "release": signed_release(private_pem, release)},
                                                  ensure_ascii=False))
put("release_manifest", "unsigned", json.dumps({"available": True, "release": dict(release, version="10.0.0",
    signature="AAAA")}, ensure_ascii=False))
put("release_manifest", "none", '{"available": false}')

# Office files.
def docx_seeds():
    import docx
    document = docx.Document()
    document.add_heading("会议纪要", 0)
    document.add_paragraph("时间：三月四日")
    table = document.add_table(rows=2, cols=2)
    table.cell(0, 0).text = "议题"; table.cell(0, 1).text = "结论"
    table.cell(1, 0).text = "预算"; table.cell(1, 1).text = "通过"
    out = io.BytesIO(); document.save(out)
    # Only the parts the reader looks at: the template's styles and themes would make the seed 36 KB.
    keep = {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels"}
    with zipfile.ZipFile(out) as z:
        parts = {name: z.read(name) for name in z.namelist() if name in keep}
    put("preview_word", "python-docx.docx", package(parts))


def xlsx_seeds():
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active; sheet.title = "销售"
    sheet.append(["地区", "金额", "日期"]); sheet.append(["华东", 1200.5, "2026-03-01"]); sheet["D2"] = "=B2*2"
    other = book.create_sheet("备注"); other["B3"] = "合计"; other["C3"] = True
    out = io.BytesIO(); book.save(out)
    put("preview_excel", "openpyxl.xlsx", out.getvalue())


def package(parts, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method, compresslevel=9) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return out.getvalue()


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
ROOT_RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="%s"/></Relationships>')


def hostile_seeds():
    # Deeply nested XML, small once compressed.
    depth = 200000
    deep = f'<?xml version="1.0"?><w:document {W}><w:body>' + "<w:p><w:r>" * depth + "<w:t>x</w:t>" + \
           "</w:r></w:p>" * depth + "</w:body></w:document>"
    put("preview_word", "deep-nesting.docx", package({"_rels/.rels": ROOT_RELS % "word/document.xml",
                                                     "word/document.xml": deep}))
    # A part that inflates to 256 MB of one letter (bzip2, which libzip reads, packs it into a few KB).
    bomb = f'<?xml version="1.0"?><w:document {W}><w:body><w:p><w:r><w:t>' + "a" * (256 * 1024 * 1024) + \
           "</w:t></w:r></w:p></w:body></w:document>"
    put("preview_word", "zip-bomb.docx", package({"_rels/.rels": ROOT_RELS % "word/document.xml", "word/document.xml": bomb},
                                                 zipfile.ZIP_BZIP2))
    # A shared-string table of two million entries.
    S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    strings = f'<?xml version="1.0"?><sst {S} count="2000000">' + "<si><t>字</t></si>" * 2000000 + "</sst>"
    workbook = (f'<?xml version="1.0"?><workbook {S} xmlns:r="{REL}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
                '</sheets></workbook>')
    wb_rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
               f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    sheet = (f'<?xml version="1.0"?><worksheet {S}><sheetData><row r="1"><c r="A1" t="s"><v>1999999</v></c></row>'
             '</sheetData></worksheet>')
    put("preview_excel", "huge-shared-strings.xlsx", package({"_rels/.rels": ROOT_RELS % "xl/workbook.xml",
        "xl/workbook.xml": workbook, "xl/_rels/workbook.xml.rels": wb_rels, "xl/sharedStrings.xml": strings,
        "xl/worksheets/sheet1.xml": sheet}, zipfile.ZIP_BZIP2), root=SLOW)
    # Not an archive at all, and an archive cut short.
    put("preview_powerpoint", "not-a-zip.pptx", b"PK\x03\x04" + b"\x00" * 60)


def xml_seeds(house):
    """The XML of real files' parts, for the targets' form that packs XML into an archive itself."""
    def parts_of(target, name):
        with zipfile.ZipFile(os.path.join(CORPUS, target, "seed-" + name)) as z:
            return {n: z.read(n) for n in z.namelist()}
    word = parts_of("preview_word", "python-docx.docx")
    put("preview_word", "python-docx.xml", word["word/document.xml"])
    book = parts_of("preview_excel", "openpyxl.xlsx")
    put("preview_excel", "openpyxl.xml", b"\f".join([book["xl/worksheets/sheet1.xml"], book.get("xl/sharedStrings.xml", b""),
                                                     book["xl/styles.xml"]]))
    put("preview_excel", "formulas.xml", '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        '<dimension ref="A1:D3"/><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f>'
        '<v>2</v></c><c r="C1" t="s"><v>0</v></c><c r="D1" s="1"><v>45000.5</v></c></row><row r="2"><c r="B2"><f t="shared" si="0"/>'
        '</c><c r="C2" t="b"><v>1</v></c><c r="D2" t="inlineStr"><is><t>内联</t></is></c></row></sheetData></worksheet>\f'
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><r><t>甲</t></r><rPh><t>x</t></rPh></si></sst>\f'
        '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts><numFmt numFmtId="164" '
        'formatCode="yyyy-mm-dd hh:mm"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>')
    if house:
        slides = parts_of("preview_powerpoint", "house-slides.pptx")
        put("preview_powerpoint", "house-slide.xml", slides["ppt/slides/slide2.xml"])


docx_seeds()
xlsx_seeds()
hostile_seeds()
if "--house" in sys.argv:
    folder = sys.argv[sys.argv.index("--house") + 1]
    for name, target in (("house.docx", "preview_word"), ("slides.pptx", "preview_powerpoint")):
        data = open(os.path.join(folder, name), "rb").read()
        put(target, "house-" + name, data)
        if name == "slides.pptx":
            put(target, "truncated-" + name, data[: len(data) // 2])
xml_seeds("--house" in sys.argv)
for name in sorted(os.listdir(CORPUS)):
    files = os.listdir(os.path.join(CORPUS, name))
    size = sum(os.path.getsize(os.path.join(CORPUS, name, f)) for f in files)
    print(f"{name}: {len(files)} files, {size} bytes")
