// Overlay windows open the page with "?pill-overlay=1" or "?toast-overlay=1".
(function () {
  var query = new URLSearchParams(window.location.search);
  if (query.get("toast-overlay") === "1" || query.get("pill-overlay") === "1") {
    document.documentElement.setAttribute("data-overlay", "true");
  }
})();
