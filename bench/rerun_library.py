#!/usr/bin/env python3
"""Writes a fake-storefront scenario for bench/rerun: a library of N items.

Each item has two or three files spread over every host class that the
backup downloads (the CDN behind a HEAD, probe-first and stream-first object
storage, a mirror), a download page, a file endpoint per upload and a public
page small enough for one screenshot tile; every fifth item embeds a video
served over plain http. Prints the library's size in bytes (the sum of the
files' sizes) on standard output.

    rerun_library.py OUTDIR ITEMS FILE_KIB CLIP
"""
import json
import os
import shutil
import sys

COOKIE = {"name": "tolvane_session", "value": "hw-bench-session"}
DATES = ["Mon, 15 Jan 2024 23:30:00 GMT", "Tue, 20 Feb 2024 10:00:00 GMT",
         "Wed, 06 Mar 2024 08:15:30 GMT", "Fri, 01 Dec 2023 12:00:00 GMT"]


def file_url(kind, item, upload):
    if kind == "cdn":
        return f"https://cdn.localhost:{{{{PORT}}}}/files/{upload}/{item}-{upload}.zip?sig=s{upload}"
    if kind == "probe":
        return f"https://eu.objects.localhost:{{{{PORT}}}}/blobs/{upload}?token=t{upload}"
    if kind == "stream":
        return f"https://files.objects.localhost:{{{{PORT}}}}/b/{upload}/{item}-{upload}.bin?X-Amz-Signature=a{upload}"
    return f"https://mirror.localhost:{{{{PORT}}}}/{item}/{item}-{upload}.apk"


def file_route(kind, item, upload, size):
    host, path, query = {
        "cdn": ("cdn.localhost", f"/files/{upload}/{item}-{upload}.zip", {"sig": f"s{upload}"}),
        "probe": ("eu.objects.localhost", f"/blobs/{upload}", {"token": f"t{upload}"}),
        "stream": ("files.objects.localhost", f"/b/{upload}/{item}-{upload}.bin",
                   {"X-Amz-Signature": f"a{upload}"}),
        "mirror": ("mirror.localhost", f"/{item}/{item}-{upload}.apk", None),
    }[kind]
    route = {"host": host, "path": path,
             "headers": {"Last-Modified": DATES[upload % len(DATES)],
                         "Content-Disposition": f"attachment; filename=\"{item}-{upload}.{kind}\""},
             "body_bytes": {"size": size, "seed": upload}}
    if query:
        route["query"] = query
    return route


def main():
    out, items, file_kib, clip = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    os.makedirs(os.path.join(out, "pages"), exist_ok=True)
    shutil.copy(clip, os.path.join(out, "pages", "clip.mp4"))
    kinds = ["stream", "probe", "mirror", "cdn"]
    routes, cells, library = [], [], 0
    for n in range(1, items + 1):
        item, key, csrf = f"item-{n:04d}", f"pk{n:06d}", f"csrf-{n:08d}"
        cells.append(
            f'<div class="game_cell"><div class="game_cell_data">'
            f'<a class="title game_link" href="https://localhost:{{{{PORT}}}}/{item}">Item {n}</a>'
            f'<a class="button" href="https://localhost:{{{{PORT}}}}/{item}/download/{key}">Download</a>'
            f'</div></div>')
        uploads = []
        for i in range(2 + n % 2):  # two or three files
            upload = n * 10 + i
            kind = kinds[(n + i) % len(kinds)]
            size = file_kib * 1024 * (1 + (n + i) % 3) // 2
            library += size
            uploads.append(f'<div class="upload"><a data-upload_id="{upload}" href="#">Download</a></div>')
            routes.append({"method": "POST", "path": f"/{item}/file/{upload}", "auth": True,
                           "expect_query": {"source": "game_download", "key": key},
                           "expect_body": csrf, "json": {"url": file_url(kind, item, upload)}})
            routes.append(file_route(kind, item, upload, size))
        page = (f'<!DOCTYPE html><html><head><meta charset="utf-8">'
                f'<meta name="csrf_token" value="{csrf}"></head><body>'
                f'<div class="upload_list_widget">{"".join(uploads)}</div></body></html>')
        with open(os.path.join(out, "pages", f"download-{item}.html"), "w") as f:
            f.write(page)
        routes.append({"path": f"/{item}/download/{key}", "auth": True,
                       "body_file": f"pages/download-{item}.html"})
        frame = (f'<iframe src="http://127.0.0.1:{{{{HTTP_PORT}}}}/videos/{item}.mp4"></iframe>'
                 if n % 5 == 0 else "")
        routes.append({"path": f"/{item}",
                       "body": f'<!DOCTYPE html><html><head><script src="/jquery.js"></script></head>'
                               f'<body><h1>Item {n}</h1><p>A short public page.</p>{frame}</body></html>'})
        if frame:
            routes.append({"scheme": "http", "path": f"/videos/{item}.mp4", "body_file": "pages/clip.mp4"})
    listing = ('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>'
               f'<div class="game_grid_widget">{"".join(cells)}</div></body></html>')
    with open(os.path.join(out, "pages", "purchases.html"), "w") as f:
        f.write(listing)
    routes.insert(0, {"path": "/my-purchases", "auth": True, "body_file": "pages/purchases.html"})
    with open(os.path.join(out, "scenario.json"), "w") as f:
        json.dump({"session_cookie": COOKIE, "routes": routes}, f)
    print(library)


if __name__ == "__main__":
    main()
